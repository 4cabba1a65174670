/*
 * Builds the harness window from a table of controls designed in twips. The twips are converted to
 * pixels at the screen's logical DPI, and each widget is kept in controls_ under its designed
 * name. Button handlers read texts by name and pass them to the controller; for Send, the answer
 * is written back to TXTRESP. The controller calls back into the window for messages and busy
 * state, and SetBusy greys the four buttons and shows a wait cursor around each call. TextOf and
 * SetTextOf look controls up with map::at, so an unknown name throws std::out_of_range.
 */
#include "harness/harness_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <cmath>
#include <string_view>
#include <utility>

#include "build_defaults.h"

namespace glimra::harness {
namespace {

// One pixel is 15 twips at 96 logical DPI.
constexpr int kTwipsPerInch = 1440;
constexpr const char* kCaption = "Zelmor API Harness";
// At 96 DPI the window is 16620 / 15 = 1108 pixels wide and 5865 / 15 = 391 pixels high.
constexpr int kWidthTwips = 16620;
constexpr int kHeightTwips = 5865;
constexpr int kFontPoints = 8;
// The buttons SetBusy disables during a call; each of them gets a click handler in the
// constructor.
constexpr const char* kButtons[] = {"Command1", "Command2", "cmdres", "sendlog"};

// Selects the widget MakeControl creates for a table entry.
enum class Kind { Label, Line, MultiLine, Button, Combo, Check };

// The controls as designed: name, kind, designed text, left, top, width,
// height in twips, list items or tool tip. Labels carry names only so that
// they can be found.
struct DesignedControl {
  const char* name;
  Kind kind;
  const char* text;
  int left, top, width, height;
  // Filled only by combo entries.
  QStringList items = {};
  // Only TXTRESP sets a tool tip.
  const char* tool_tip = nullptr;
};

// Each name must be unique, because controls_ keeps one widget per name. Later entries are created
// later and so sit above earlier siblings where they overlap. For example, Command1's left of 480
// twips becomes 32 pixels at 96 DPI.
const DesignedControl kControls[] = {
    {"Label1", Kind::Label, "Performance Counter Name", 480, 240, 4215, 375},
    {"txtcountername", Kind::MultiLine, "", 480, 600, 7215, 375},
    {"Command1", Kind::Button, "start", 480, 1080, 1095, 495},
    {"Command2", Kind::Button, "stop", 1680, 1080, 1095, 495},
    {"Label2", Kind::Label, "Result", 480, 1800, 1575, 375},
    {"cmbresult1", Kind::Combo, "PASS", 480, 2160, 1575, 315, {"PASS", "FAIL"}},
    {"Label3", Kind::Label, "Comment", 480, 2640, 735, 255},
    {"zmoncom", Kind::MultiLine, "", 480, 2880, 7215, 375},
    {"cmdres", Kind::Button, "Update", 480, 3360, 1095, 495},
    {"Label4", Kind::Label, "Comment", 9120, 120, 735, 255},
    {"txtcomment", Kind::MultiLine, "", 9120, 360, 7215, 375},
    {"Label5", Kind::Label, "Build", 9120, 840, 2535, 255},
    {"Build", Kind::Line, "", 9120, 1080, 3255, 405},
    {"Label6", Kind::Label, "Case", 9120, 1680, 3135, 375},
    {"txtcase", Kind::Line, "", 9120, 1920, 3255, 375},
    {"Label7", Kind::Label, "Requirement", 9120, 2520, 1695, 255},
    {"txtreq", Kind::Line, "", 9120, 2760, 3255, 375},
    {"Label8", Kind::Label, "Package", 9120, 3240, 1935, 255},
    {"Package", Kind::Line, "", 9120, 3480, 3255, 375},
    {"Label9", Kind::Label, "Agent", 9120, 3960, 3015, 255},
    {"txtagent", Kind::Line, "ZMON.MQ-001", 9120, 4200, 3255, 375},
    {"Label10", Kind::Label, "Result", 9120, 4680, 2415, 255},
    {"cmbresult", Kind::Combo, "PASS", 9120, 4920, 3255, 315, {"PASS", "FAIL", "N/A"}},
    {"Label11", Kind::Label, "Release", 12600, 840, 2295, 255},
    {"txtrelease", Kind::Line, "", 12600, 1080, 3735, 375},
    {"Label12", Kind::Label, "Environment", 12600, 1560, 2295, 375},
    {"txtenvironment", Kind::Line, "SYS", 12600, 1920, 3735, 375},
    {"Label13", Kind::Label, "Token", 12600, 2520, 735, 255},
    // The token default is a build setting, shared with the library's first start.
    {"txttoken", Kind::Line, GLIMRA_DEFAULT_ZMON_TOKEN, 12600, 2760, 3735, 405},
    {"Label14", Kind::Label, "Directory", 12600, 3360, 735, 255},
    {"txtwexa", Kind::Line, "wexa", 12600, 3600, 3735, 405},
    {"TXTRESP", Kind::MultiLine, "", 12600, 4200, 3735, 735, {}, "Response Back from Send command"},
    {"Append", Kind::Check, "Append", 12600, 5040, 2415, 255},
    {"sendlog", Kind::Button, "Send", 15360, 5040, 975, 375},
};

// The widget is created as a child of parent, which then owns and deletes it; the final nullptr is
// reached only for a Kind value outside the enum.
QWidget* MakeControl(const DesignedControl& designed, QWidget* parent) {
  const QString text = QString::fromUtf8(designed.text);
  switch (designed.kind) {
    case Kind::Label:
      return new QLabel(text, parent);
    case Kind::Line:
      return new QLineEdit(text, parent);
    case Kind::MultiLine: {
      auto* box = new QPlainTextEdit(text, parent);
      // Designed without scroll bars: a one-line box stays one line tall.
      box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      return box;
    }
    case Kind::Button:
      return new QPushButton(text, parent);
    case Kind::Combo: {
      // A drop-down combo: the list, and a text the operator may also type.
      auto* combo = new QComboBox(parent);
      combo->setEditable(true);
      combo->addItems(designed.items);
      // On an editable combo this puts the designed text in the edit field; for both combos that
      // text, PASS, is also the first list item.
      combo->setCurrentText(text);
      return combo;
    }
    case Kind::Check:
      return new QCheckBox(text, parent);
  }
  return nullptr;
}

}  // namespace

// The result is rounded to the nearest pixel. At 96 DPI, 1095 twips give 1095 * 96 / 1440 = 73
// pixels; at 120 DPI, 375 twips give 31.25, which rounds to 31.
int TwipsToPixels(int twips, double logical_dpi) {
  return static_cast<int>(std::lround(twips * logical_dpi / kTwipsPerInch));
}

// The lambdas capture this and run only when the controller calls back, from a click or a failure.
// An empty show_message falls back to the window's own message box.
HarnessWindow::HarnessWindow(HarnessController::ShowMessage show_message,
                             HarnessController::Clock clock)
    : controller_(
          show_message ? std::move(show_message)
                       : [this](const std::string& text) { ShowMessageBox(text); },
          [this](bool busy) { SetBusy(busy); }, std::move(clock)) {
  setWindowTitle(QString::fromUtf8(kCaption));
  // The layout was drawn for 8-point text; larger system text would not fit its boxes.
  QFont font = this->font();
  font.setPointSize(kFontPoints);
  setFont(font);
  // All geometry is converted once, here, at the logical DPI of the screen the window has at
  // construction.
  const double dpi = screen()->logicalDotsPerInch();
  auto px = [dpi](int twips) { return TwipsToPixels(twips, dpi); };
  resize(px(kWidthTwips), px(kHeightTwips));
  for (const DesignedControl& designed : kControls) {
    QWidget* control = MakeControl(designed, this);
    control->setObjectName(QString::fromUtf8(designed.name));
    control->setGeometry(px(designed.left), px(designed.top), px(designed.width),
                         px(designed.height));
    if (designed.tool_tip) control->setToolTip(QString::fromUtf8(designed.tool_tip));
    // The token is a secret: shown while it is being typed, masked otherwise.
    if (std::string_view(designed.name) == "txttoken") {
      // The cast relies on txttoken being a Line entry in the table.
      static_cast<QLineEdit*>(control)->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    }
    // Our fonts run wider than the one the layout was drawn with: a caption
    // that would be cut off at its designed width is set narrower instead.
    if (auto* label = qobject_cast<QLabel*>(control);
        label && label->fontMetrics().horizontalAdvance(label->text()) > label->width()) {
      QFont narrow = label->font();
      narrow.setStretch(QFont::Condensed);
      label->setFont(narrow);
    }
    // A repeated name would replace the earlier map entry, while both widgets stay on the window.
    controls_[designed.name] = control;
  }
  // The cast relies on TXTRESP being a MultiLine entry. Being both disabled and read-only, it
  // takes no input, but SetTextOf can still write the Send answer into it.
  auto* response = static_cast<QPlainTextEdit*>(controls_.at("TXTRESP"));
  response->setReadOnly(true);
  response->setEnabled(false);

  // The name must be a Button entry. With this as context object, the connection goes away when
  // the window is destroyed.
  auto on_click = [this](const char* name, auto handler) {
    connect(static_cast<QPushButton*>(controls_.at(name)), &QPushButton::clicked, this, handler);
  };
  // Copied into both handlers; each call reads the box's text anew at the moment the controller
  // asks for it.
  auto counter_name = [this] { return TextOf("txtcountername"); };
  on_click("Command1", [this, counter_name] { controller_.Start(counter_name); });
  on_click("Command2", [this, counter_name] { controller_.Stop(counter_name); });
  // Update reads the left-hand combo cmbresult1, while Send reads cmbresult on the right.
  on_click("cmdres", [this] { controller_.Update(TextOf("zmoncom"), TextOf("cmbresult1")); });
  on_click("sendlog", [this] {
    // The form is read at the moment of the press. When the call fails, answer is empty and
    // TXTRESP keeps its previous text.
    auto answer = controller_.Send(SendLogForm{
        .package = TextOf("Package"),
        .test_case = TextOf("txtcase"),
        .release = TextOf("txtrelease"),
        .environment = TextOf("txtenvironment"),
        .result = TextOf("cmbresult"),
        .comment = TextOf("txtcomment"),
        .requirement = TextOf("txtreq"),
        .build = TextOf("Build"),
        .append = static_cast<QCheckBox*>(controls_.at("Append"))->isChecked(),
    });
    if (answer) SetTextOf("TXTRESP", *answer);
  });
  // Runs last, after every control is in controls_, because SetTextOf looks each name up with at.
  Load();
}

// Overwrites the designed texts of these seven boxes, so txtenvironment's designed SYS becomes
// UAT. txtagent, txttoken and txtwexa keep their designed defaults.
void HarnessWindow::Load() {
  const LoadTexts texts = controller_.Load();
  SetTextOf("txtcomment", texts.comment);
  SetTextOf("Build", texts.build);
  SetTextOf("txtcase", texts.test_case);
  SetTextOf("txtreq", texts.requirement);
  SetTextOf("Package", texts.package);
  SetTextOf("txtrelease", texts.release);
  SetTextOf("txtenvironment", texts.environment);
}

// Tries the three kinds that hold text, in turn; a label, button or check box yields an empty
// string.
std::string HarnessWindow::TextOf(const char* name) const {
  QWidget* control = controls_.at(name);
  QString text;
  if (auto* line = qobject_cast<QLineEdit*>(control)) {
    text = line->text();
  } else if (auto* box = qobject_cast<QPlainTextEdit*>(control)) {
    text = box->toPlainText();
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    text = combo->currentText();
  }
  return text.toStdString();
}

// Writes only line and multi-line boxes; a combo or any other kind is left as it is.
void HarnessWindow::SetTextOf(const char* name, const std::string& text) {
  QWidget* control = controls_.at(name);
  const QString value = QString::fromStdString(text);
  if (auto* line = qobject_cast<QLineEdit*>(control)) {
    line->setText(value);
  } else if (auto* box = qobject_cast<QPlainTextEdit*>(control)) {
    box->setPlainText(value);
  }
}

// BusyScope calls this with true before each call and false after it, so each call pushes the
// override cursor once and restores it once.
void HarnessWindow::SetBusy(bool busy) {
  if (busy) {
    for (const char* name : kButtons) controls_.at(name)->setEnabled(false);
    // Override cursors stack, so the single restore below undoes exactly this one.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The call blocks this thread: let the cursor and the greyed buttons reach the screen first.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return;
  }
  // Presses queued while the call ran land on the disabled buttons and are dropped.
  QCoreApplication::processEvents();
  for (const char* name : kButtons) controls_.at(name)->setEnabled(true);
  QApplication::restoreOverrideCursor();
}

// exec blocks until OK is pressed, which is how ShowMessage returns only once the box is
// dismissed. The caption is the program title, not the window's caption.
void HarnessWindow::ShowMessageBox(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kProgramTitle),
                  QString::fromStdString(text), QMessageBox::Ok, this);
  box.exec();
}

}  // namespace glimra::harness
