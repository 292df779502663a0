#include "serial/update_mode_request.h"

#include <cstdio>
#include <string>

namespace ospush7 {
namespace {

constexpr int kRequestCodes[] = {1, 124, 0, 0, 0, 0, 80, 0, 13};
constexpr std::size_t kFieldWidth = 9;

}  // namespace

Bytes BuildUpdateModeRequest() {
  Bytes request;
  for (const int code : kRequestCodes) request.push_back(static_cast<char>(code));
  return request;
}

Bytes RequestField(BytesView text) {
  Bytes field(text.substr(0, kFieldWidth));
  field.resize(kFieldWidth, ' ');
  return field;
}

void SendUpdateModeRequest(SerialPorts& ports, BytesView request, ProgramPosition at,
                           EventLog& log) {
  const Bytes field = RequestField(request);
  ports.PortWrite(1, field, at);
  std::string line = "update-mode request sent:";
  for (const char c : field) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(c));
    line += hex;
  }
  log.Record(line);
}

}  // namespace ospush7
