#include "serial/update_mode_request.h"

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

void SendUpdateModeRequest(SerialPorts& ports, BytesView request, ProgramPosition at) {
  ports.PortWrite(1, RequestField(request), at);
}

}  // namespace ospush7
