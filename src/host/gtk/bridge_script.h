#pragma once
// The script injected into the program's own pages before their code runs.
#include <string>

namespace qhost {

// Defines the page globals the client looks for (the key lets its calls in,
// the protocol names come from host.h) and the drag-region behaviour.
std::string bridge_script(const std::string& invoke_key, const std::string& window_label);

}  // namespace qhost
