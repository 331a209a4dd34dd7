// File patterns that match whatever the case of the letters, for toolkits
// whose own patterns match case-sensitively.
#pragma once

#include <string>
#include <string_view>

namespace shell::glib {

// The pattern with each letter standing for all its cases ("*.pem" becomes
// "*.[pP][eE][mM]"): GTK 3's patterns match case-sensitively, and a file
// named KEY.PEM is as much a key file as key.pem.
std::string anyCasePattern(std::string_view pattern);

}  // namespace shell::glib
