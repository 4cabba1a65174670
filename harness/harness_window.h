// The window "Zelmor API Harness": lays out the controls, fills the load
// texts and forwards each button to HarnessController. It keeps no state of
// its own beyond the controls' contents.
#pragma once

#include <QWidget>
#include <map>
#include <string>

#include "harness/harness_controller.h"

class QPushButton;

namespace glimra::harness {

// The program's title: the caption of its message boxes.
inline constexpr const char* kProgramTitle = "harness";

// Twips to pixels at 1440 twips per logical inch.
int TwipsToPixels(int twips, double logical_dpi);

class HarnessWindow : public QWidget {
 public:
  // `show_message` replaces the message box (tests); by default a box with
  // the program's title and one OK button.
  explicit HarnessWindow(HarnessController::ShowMessage show_message = {},
                         HarnessController::Clock clock = std::chrono::system_clock::now);

  HarnessController& controller() { return controller_; }

 private:
  void Load();
  void SetBusy(bool busy);
  // Text of the named text box or combo box.
  std::string TextOf(const char* name) const;
  void SetTextOf(const char* name, const std::string& text);
  void ShowMessageBox(const std::string& text);

  std::map<std::string, QWidget*> controls_;
  HarnessController controller_;
};

}  // namespace glimra::harness
