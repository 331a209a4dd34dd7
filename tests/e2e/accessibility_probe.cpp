// What a screen reader sees of the page: every web document on the
// accessibility bus of DBUS_SESSION_BUS_ADDRESS, read over AT-SPI, printed
// on standard output as one JSON array of its elements in tree order,
//   {"role": "push button", "name": "...", "text": "...", "xmlRoles": "...", "live": "..."}
// ("text" is the element's own text, "xmlRoles" and "live" the ARIA role and
// live setting WebKit reports; empty where there is none). Exits 1 with a
// line on standard error when the bus cannot be reached.
//
// A process of its own: the application answers AT-SPI from its main loop,
// which its test keeps turning while this runs.
#include <atspi/atspi.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "common/unique_handle.hpp"
#include "shell/glib/gobject_ptr.hpp"

namespace {

using Accessible = shell::glib::GObjectPtr<AtspiAccessible>;
using Text = shell::glib::GObjectPtr<AtspiText>;
using Attributes = common::UniqueHandle<GHashTable, g_hash_table_unref>;
using shell::glib::GCharPtr;
using shell::glib::GErrorPtr;

// Elements deeper than this are not the page's: a loop in a broken tree.
constexpr int kMaxDepth = 64;

std::string taken(gchar* text) {
  const GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

std::string roleName(AtspiAccessible* element) {
  GError* raw = nullptr;
  std::string role = taken(atspi_accessible_get_role_name(element, &raw));
  const GErrorPtr error(raw);
  return error ? std::string() : role;
}

std::string ownText(AtspiAccessible* element) {
  const Text text(atspi_accessible_get_text_iface(element));
  if (!text)
    return {};
  GError* raw = nullptr;
  const gint count = atspi_text_get_character_count(text.get(), &raw);
  GErrorPtr error(raw);
  if (error || count <= 0)
    return {};
  raw = nullptr;
  std::string content = taken(atspi_text_get_text(text.get(), 0, count, &raw));
  error.reset(raw);
  return error ? std::string() : content;
}

std::string attribute(GHashTable* attributes, const char* key) {
  if (attributes == nullptr)
    return {};
  const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes, key));
  return value != nullptr ? std::string(value) : std::string();
}

nlohmann::json describe(AtspiAccessible* element) {
  GError* raw = nullptr;
  const std::string name = taken(atspi_accessible_get_name(element, &raw));
  const GErrorPtr nameError(raw);
  raw = nullptr;
  const Attributes attributes(atspi_accessible_get_attributes(element, &raw));
  const GErrorPtr attributesError(raw);
  return {
      {"role", roleName(element)},
      {"name", nameError ? std::string() : name},
      {"text", ownText(element)},
      {"xmlRoles", attribute(attributes.get(), "xml-roles")},
      {"live", attribute(attributes.get(), "live")},
  };
}

// Appends `element`'s descendants to `out` once inside a web document.
void walk(AtspiAccessible* element, bool inDocument, int depth, nlohmann::json& out) {
  if (depth > kMaxDepth)
    return;
  if (inDocument)
    out.push_back(describe(element));
  else if (atspi_accessible_get_role(element, nullptr) == ATSPI_ROLE_DOCUMENT_WEB)
    inDocument = true;
  GError* raw = nullptr;
  const gint count = atspi_accessible_get_child_count(element, &raw);
  const GErrorPtr error(raw);
  if (error)
    return;
  for (gint i = 0; i < count; ++i) {
    const Accessible child(atspi_accessible_get_child_at_index(element, i, nullptr));
    if (child)
      walk(child.get(), inDocument, depth + 1, out);
  }
}

}  // namespace

int main() {
  if (atspi_init() != 0) {
    std::fputs("accessibility probe: cannot reach the accessibility bus\n", stderr);
    return 1;
  }
  nlohmann::json elements = nlohmann::json::array();
  {
    const Accessible desktop(atspi_get_desktop(0));
    if (!desktop) {
      std::fputs("accessibility probe: no desktop on the accessibility bus\n", stderr);
      return 1;
    }
    walk(desktop.get(), false, 0, elements);
  }
  std::puts(elements.dump().c_str());
  atspi_exit();
  return 0;
}
