// The platform's own file dialogs as a test finds them on the screen: what
// a user sees of one, and answering it as a user does. The platform's side
// of the tests (tests/shell/PLATFORM) implements them with its toolkit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/gui/support/shell_driver.hpp"

namespace guitest {

enum class DialogAction { OpenFile, SelectFolder, Other };

// One shown dialog; valid until it is answered.
class FileDialog {
 public:
  explicit FileDialog(void* native) : native_(native) {}

  std::string title() const;
  bool modal() const;
  // Placed on the driver's window, which it stays above.
  bool transientFor(const ShellDriver& driver) const;
  DialogAction action() const;
  bool selectsMultiple() const;
  bool showsHidden() const;
  bool localOnly() const;

  // The filters offered, by name, and whether one lists a file named so
  // (its name as the file system has it, in any encoding).
  std::vector<std::string> filterNames() const;
  bool filterAccepts(std::size_t filter, const std::string& name) const;

  // The folder it shows, once it has settled on one.
  std::optional<std::string> currentFolder() const;
  void setCurrentFolder(const std::string& path);
  // Whether its file list shows `path`, in the folder it shows.
  bool lists(const std::string& path) const;

  // Selects `path` as a user would and confirms it; false when the
  // selection did not take.
  bool choose(const std::string& path);
  // Confirms what is selected, or cancels.
  void accept();
  void cancel();

  // The toolkit's object, for the platform's own tests.
  void* native() const { return native_; }

 private:
  void* native_;
};

// The file dialogs shown at the moment, in no order.
std::vector<FileDialog> openFileDialogs();

}  // namespace guitest
