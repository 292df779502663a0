#include "console/first_item.h"

namespace ospush7 {

Bytes FirstItem(BytesView entry) {
  const std::size_t start = entry.find_first_not_of(" \t\n");
  if (start == BytesView::npos) return {};
  BytesView rest = entry.substr(start);
  if (rest.front() == '"') {
    rest.remove_prefix(1);
    return Bytes(rest.substr(0, rest.find('"')));
  }
  return Bytes(rest.substr(0, rest.find(',')));
}

}  // namespace ospush7
