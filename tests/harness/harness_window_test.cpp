// The harness window on the offscreen platform: its controls as designed, the
// load texts, and presses that create objects through a real class registry.
// A stand-in class library (probe_class.cpp) reports each call while it runs,
// so the tests can look at the window in the middle of a call; message boxes
// are replaced by a list of the texts they would show.
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "tests/harness/harness_fixture.h"

namespace {

// One member call as the probe library reports it: the member's name and each argument as text, an
// omitted optional argument arriving as "<missing>".
struct ProbeCall {
  std::string member;
  std::vector<std::string> args;
};
// Set by a test to watch calls while they run; while empty, reports are dropped.
// HarnessWindowTest's destructor resets both hooks, because these globals outlive the test and its
// lambdas capture the test's locals by reference.
std::function<void(const ProbeCall&)> g_on_probe_call;
std::function<void(const std::string&)> g_on_probe_lifetime;

}  // namespace

// Called by the stand-in class library from inside each member.
extern "C" __attribute__((visibility("default"))) void harness_probe_call(const char* member,
                                                                          const char* const* args,
                                                                          int count) {
  // Runs synchronously inside the probe's member, so the hook sees the window in the middle of the
  // call; the C array of count strings is copied into a vector because the probe's buffers end
  // when its member returns.
  if (g_on_probe_call) g_on_probe_call({member, std::vector<std::string>(args, args + count)});
}

// Called by the stand-in class library when an object is "created" or "released".
extern "C" __attribute__((visibility("default"))) void harness_probe_lifetime(const char* event) {
  // Lifetime events ("created", "released") reach the test only while a hook is set.
  if (g_on_probe_lifetime) g_on_probe_lifetime(event);
}

namespace glimra::harness {
namespace {

// The clock is injected, so the date is fixed: the first case sits just before a year end, the
// second has a single-digit month, day, hour, minute and second, so 2025-03-01 09:05:07 must give
// the zero-padded 01032025.
TEST(HarnessLoadTest, TextsCarryTheDateOfTheClock) {
  struct Case {
    std::chrono::system_clock::time_point when;
    const char* comment;
    const char* ddmmyyyy;
  } cases[] = {
      {LocalTime(2024, 12, 31, 23, 59, 58), "Comment:2024-12-31 23:59:58", "31122024"},
      {LocalTime(2025, 3, 1, 9, 5, 7), "Comment:2025-03-01 09:05:07", "01032025"},
  };
  for (const Case& c : cases) {
    // An empty message sink, a default second argument, and a clock that returns the case's time;
    // Load reads only that clock.
    HarnessController controller([](const std::string&) {}, {}, [&] { return c.when; });
    LoadTexts texts = controller.Load();
    EXPECT_EQ(texts.comment, c.comment);
    EXPECT_EQ(texts.build, std::string("Build:") + c.ddmmyyyy);
    EXPECT_EQ(texts.test_case, std::string("case-") + c.ddmmyyyy);
    EXPECT_EQ(texts.requirement, std::string("requirement:") + c.ddmmyyyy);
    // Package, release and environment are fixed texts that do not depend on the clock.
    EXPECT_EQ(texts.package, "Automation Package");
    EXPECT_EQ(texts.release, "Release1");
    EXPECT_EQ(texts.environment, "UAT");
  }
}

// A twip is 1/1440 inch, so pixels are twips * dpi / 1440: 16620 * 96 / 1440 = 1108 and 5865 * 96
// / 1440 = 391.
TEST(HarnessLoadTest, TwipsBecomePixelsAtTheLogicalDpi) {
  EXPECT_EQ(TwipsToPixels(16620, 96), 1108);
  EXPECT_EQ(TwipsToPixels(5865, 96), 391);
  EXPECT_EQ(TwipsToPixels(5865, 144), 587);  // 586.5 rounds up
  // 255 * 120 / 1440 = 21.25 gives 21, so together with 586.5 giving 587 the result is rounded to
  // the nearest pixel, halves upward.
  EXPECT_EQ(TwipsToPixels(255, 120), 21);
}

class HarnessWindowTest : public WindowFixture {
 protected:
  // Clearing the hooks here keeps a later test's probe calls from running lambdas whose captured
  // locals are gone.
  ~HarnessWindowTest() override {
    g_on_probe_call = nullptr;
    g_on_probe_lifetime = nullptr;
  }
  // Puts the probe library from the build's lib folder under the test ProgID in this test's own
  // registry file, so the window's presses create Probe objects.
  void RegisterProbe() { Register("libharness_probe_class.so"); }
};

TEST_F(HarnessWindowTest, ControlsAreLaidOutAsDesigned) {
  Open();
  EXPECT_EQ(window_->windowTitle(), "Zelmor API Harness");
  // The DPI is read from the screen rather than assumed, so the expected sizes hold on any
  // offscreen screen.
  const double dpi = window_->screen()->logicalDotsPerInch();
  auto px = [dpi](int twips) { return TwipsToPixels(twips, dpi); };
  EXPECT_EQ(window_->size(), QSize(px(16620), px(5865)));

  // Positions and sizes are in twips as designed; each is converted through px before comparing
  // with the widget's pixel geometry.
  struct Expected {
    const char* name;
    const char* kind;
    const char* text;  // nullptr: filled at load, checked elsewhere
    int left, top, width, height;
  } expected[] = {
      {"Label1", "QLabel", "Performance Counter Name", 480, 240, 4215, 375},
      {"txtcountername", "QPlainTextEdit", "", 480, 600, 7215, 375},
      {"Command1", "QPushButton", "start", 480, 1080, 1095, 495},
      {"Command2", "QPushButton", "stop", 1680, 1080, 1095, 495},
      {"Label2", "QLabel", "Result", 480, 1800, 1575, 375},
      {"cmbresult1", "QComboBox", "PASS", 480, 2160, 1575, 315},
      {"Label3", "QLabel", "Comment", 480, 2640, 735, 255},
      {"zmoncom", "QPlainTextEdit", "", 480, 2880, 7215, 375},
      {"cmdres", "QPushButton", "Update", 480, 3360, 1095, 495},
      {"Label4", "QLabel", "Comment", 9120, 120, 735, 255},
      {"txtcomment", "QPlainTextEdit", nullptr, 9120, 360, 7215, 375},
      {"Label5", "QLabel", "Build", 9120, 840, 2535, 255},
      {"Build", "QLineEdit", nullptr, 9120, 1080, 3255, 405},
      {"Label6", "QLabel", "Case", 9120, 1680, 3135, 375},
      {"txtcase", "QLineEdit", nullptr, 9120, 1920, 3255, 375},
      {"Label7", "QLabel", "Requirement", 9120, 2520, 1695, 255},
      {"txtreq", "QLineEdit", nullptr, 9120, 2760, 3255, 375},
      {"Label8", "QLabel", "Package", 9120, 3240, 1935, 255},
      {"Package", "QLineEdit", "Automation Package", 9120, 3480, 3255, 375},
      {"Label9", "QLabel", "Agent", 9120, 3960, 3015, 255},
      {"txtagent", "QLineEdit", "ZMON.MQ-001", 9120, 4200, 3255, 375},
      {"Label10", "QLabel", "Result", 9120, 4680, 2415, 255},
      {"cmbresult", "QComboBox", "PASS", 9120, 4920, 3255, 315},
      {"Label11", "QLabel", "Release", 12600, 840, 2295, 255},
      {"txtrelease", "QLineEdit", "Release1", 12600, 1080, 3735, 375},
      {"Label12", "QLabel", "Environment", 12600, 1560, 2295, 375},
      {"txtenvironment", "QLineEdit", "UAT", 12600, 1920, 3735, 375},
      {"Label13", "QLabel", "Token", 12600, 2520, 735, 255},
      {"txttoken", "QLineEdit", GLIMRA_DEFAULT_ZMON_TOKEN, 12600, 2760, 3735, 405},
      {"Label14", "QLabel", "Directory", 12600, 3360, 735, 255},
      {"txtwexa", "QLineEdit", "wexa", 12600, 3600, 3735, 405},
      {"TXTRESP", "QPlainTextEdit", "", 12600, 4200, 3735, 735},
      {"Append", "QCheckBox", "Append", 12600, 5040, 2415, 255},
      {"sendlog", "QPushButton", "Send", 15360, 5040, 975, 375},
  };
  // Each control is checked for its exact class name, its geometry, its text where one is given,
  // its enabled state and its visibility.
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    QWidget* w = Control<QWidget>(e.name);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), e.kind);
    EXPECT_EQ(w->geometry(), QRect(px(e.left), px(e.top), px(e.width), px(e.height)));
    if (e.text) {
      EXPECT_EQ(Text(e.name), e.text);
    }
    // Only TXTRESP is disabled; every other control listed is enabled.
    EXPECT_EQ(w->isEnabled(), std::string(e.name) != "TXTRESP");
    EXPECT_TRUE(w->isVisible());
  }
  // Comparing the count of direct children with the table shows the window has no direct child
  // widget beyond those listed.
  EXPECT_EQ(window_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
            std::size(expected));

  auto* response = Control<QPlainTextEdit>("TXTRESP");
  EXPECT_TRUE(response->isReadOnly());
  EXPECT_EQ(response->toolTip(), "Response Back from Send command");
  EXPECT_FALSE(Control<QCheckBox>("Append")->isChecked());
  // The token keeps its text but is not shown on the screen.
  EXPECT_EQ(Control<QLineEdit>("txttoken")->echoMode(), QLineEdit::PasswordEchoOnEdit);
  auto items = [](QComboBox* c) {
    QStringList list;
    for (int i = 0; i < c->count(); ++i) list << c->itemText(i);
    return list;
  };
  // The Update result box offers only PASS and FAIL; the Send result box adds N/A.
  EXPECT_EQ(items(Control<QComboBox>("cmbresult1")), QStringList({"PASS", "FAIL"}));
  EXPECT_EQ(items(Control<QComboBox>("cmbresult")), QStringList({"PASS", "FAIL", "N/A"}));
}

TEST_F(HarnessWindowTest, LoadFillsTheTextsWithToday) {
  // Open uses the real clock; taking today's date before and after it lets the test pass if
  // midnight falls in between.
  const std::string before = TodayDDMMYYYY();
  Open();
  const std::string after = TodayDDMMYYYY();
  EXPECT_EQ(Text("txtenvironment"), "UAT");
  for (auto [name, prefix] : {std::pair{"Build", "Build:"}, std::pair{"txtcase", "case-"},
                              std::pair{"txtreq", "requirement:"}}) {
    std::string text = Text(name);
    EXPECT_TRUE(text == prefix + before || text == prefix + after) << name << ": " << text;
  }
  // rfind(..., 0) == 0 is a starts-with test; the time after the prefix comes from the real clock
  // and is not checked.
  EXPECT_EQ(Text("txtcomment").rfind("Comment:", 0), 0u);
}

TEST_F(HarnessWindowTest, EachButtonCallsItsMemberWithTheBoxesInOrder) {
  RegisterProbe();
  std::vector<ProbeCall> calls;
  g_on_probe_call = [&](const ProbeCall& c) { calls.push_back(c); };
  auto at = LocalTime(2025, 6, 2, 14, 30, 0);
  // The fixed clock 2025-06-02 14:30:00 makes the date texts case-02062025, requirement:02062025
  // and Build:02062025 seen in the Send arguments.
  Open([&] { return at; });

  Type("txtcountername", "login page");
  Press("Command1");
  Press("Command2");
  Type("zmoncom", "slow today");
  Type("cmbresult1", "FAIL");
  Press("cmdres");
  Press("sendlog");
  ClickAppend();
  Type("cmbresult", "N/A");
  Press("sendlog");

  // Only three message boxes: both Send presses show their answer in TXTRESP instead.
  EXPECT_EQ(messages_, (std::vector<std::string>{
                           "START FOR: login page - answer of Start_Synthetic",
                           "STOP FOR: login page - answer of Stop_Synthetic",
                           "save = answer of SavePerfLog",
                       }));
  // The last three optional UpdateSendLog parameters are never passed, so the probe sees each as
  // missing.
  const std::vector<std::string> omitted(3, "<missing>");
  auto send_args = [&](const char* result, const char* append) {
    std::vector<std::string> a{
        "Automation Package",          "case-02062025",        "Release1",       "UAT", result,
        "Comment:2025-06-02 14:30:00", "requirement:02062025", "Build:02062025", append};
    a.insert(a.end(), omitted.begin(), omitted.end());
    return a;
  };
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].member, "Start_Synthetic");
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"login page"});
  EXPECT_EQ(calls[1].member, "Stop_Synthetic");
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"login page", "<missing>"}));
  EXPECT_EQ(calls[2].member, "SavePerfLog");
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"slow today", "FAIL", "<missing>"}));
  EXPECT_EQ(calls[3].member, "UpdateSendLog");
  // The first Send, with Append unchecked and the result box still at PASS, is expected to pass
  // "FALSE" for the append argument; the second, after ClickAppend, passes "1".
  EXPECT_EQ(calls[3].args, send_args("PASS", "FALSE"));
  EXPECT_EQ(calls[4].args, send_args("N/A", "1"));
  // TXTRESP holds the clock's time and the answer of the last Send.
  EXPECT_EQ(Text("TXTRESP"), "2025-06-02 14:30:00 - answer of UpdateSendLog");
}

TEST_F(HarnessWindowTest, EachPressCreatesItsOwnObjectAndReleasesItBeforeTheAnswerShows) {
  RegisterProbe();
  // Every event, with the number of messages shown so far.
  std::vector<std::string> events;
  // Each event is tagged with the number of messages shown at that moment, so "released@1" before
  // the second message proves the object is released before its answer is shown.
  auto note = [&](const std::string& e) {
    events.push_back(e + "@" + std::to_string(messages_.size()));
  };
  g_on_probe_lifetime = note;
  g_on_probe_call = [&](const ProbeCall& c) { note(c.member); };
  Open();
  Type("txtcountername", "raise");
  // With "raise" the probe throws before its call hook runs, so no Start_Synthetic event appears
  // between created@0 and released@0, and the error becomes the first message.
  Press("Command1");  // a raising call releases its object too
  Type("txtcountername", "basket");
  Press("Command1");
  Press("Command2");
  EXPECT_EQ(events, (std::vector<std::string>{"created@0", "released@0",  //
                                              "created@1", "Start_Synthetic@1", "released@1",
                                              "created@2", "Stop_Synthetic@2", "released@2"}));
  // The error from the raising press plus the two answers.
  EXPECT_EQ(messages_.size(), 3u);
}

TEST_F(HarnessWindowTest, TheMessageNamesTheCounterAsTheBoxReadsAfterTheCall) {
  RegisterProbe();
  std::vector<std::string> sent;
  Open();
  Type("txtcountername", "cart");
  // The hook records the argument sent and then rewrites the box during the call; the expected
  // message names "typed meanwhile", so the window must reread the box after the call rather than
  // reuse the text it sent.
  g_on_probe_call = [&](const ProbeCall& c) {
    sent.push_back(c.args.at(0));
    Control<QPlainTextEdit>("txtcountername")->setPlainText("typed meanwhile");
  };
  Press("Command1");
  EXPECT_EQ(sent, std::vector<std::string>{"cart"});
  EXPECT_EQ(messages_,
            std::vector<std::string>{"START FOR: typed meanwhile - answer of Start_Synthetic"});
}

TEST_F(HarnessWindowTest, WhileACallRunsTheWindowIsBusyAndTakesNoSecondPress) {
  RegisterProbe();
  Open();
  int calls = 0;
  bool busy_seen = false;
  g_on_probe_call = [&](const ProbeCall&) {
    ++calls;
    QCursor* cursor = QApplication::overrideCursor();
    // In the middle of the call the wait cursor must be overridden, all four buttons disabled and
    // the controller busy; busy_seen records all of this at once.
    busy_seen = cursor && cursor->shape() == Qt::WaitCursor && !ButtonsEnabled() &&
                window_->controller().busy();
    // A second press in every way one can arrive: now, queued for later, and
    // straight at the controller.
    auto* start = Control<QPushButton>("Command1");
    // A direct click now lands on a disabled button.
    QTest::mouseClick(start, Qt::LeftButton);
    const QPointF centre = start->rect().center();
    // The posted press and release are only delivered when events are next processed; the test
    // expects them, too, to start no second call.
    QCoreApplication::postEvent(start, new QMouseEvent(QEvent::MouseButtonPress, centre, centre,
                                                       Qt::LeftButton, Qt::LeftButton, {}));
    QCoreApplication::postEvent(start, new QMouseEvent(QEvent::MouseButtonRelease, centre, centre,
                                                       Qt::LeftButton, Qt::NoButton, {}));
    // A start made straight at the controller while it is busy must also be refused; its text
    // would be "again".
    window_->controller().Start([] { return std::string("again"); });
  };
  Press("Command1");
  // Exactly one call and one message, and afterwards the cursor, the buttons and the busy flag are
  // all restored.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(busy_seen);
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(ButtonsEnabled());
  EXPECT_FALSE(window_->controller().busy());
}

TEST_F(HarnessWindowTest, UnregisteredClassShowsError429AndTheWindowStaysUsable) {
  Open();
  // The fixture's registry file is empty and nothing is registered here, so creating the object
  // fails for each of the four buttons.
  for (const char* button : {"Command1", "Command2", "cmdres", "sendlog"}) {
    // Cleared per button so that each press is seen to show exactly one message.
    messages_.clear();
    Press(button);
    ASSERT_EQ(messages_.size(), 1u) << button;
    EXPECT_EQ(messages_[0].rfind("Error 429: ActiveX component can't create object", 0), 0u)
        << button << ": " << messages_[0];
  }
  // A failed Send writes nothing to TXTRESP.
  EXPECT_EQ(Text("TXTRESP"), "");
  EXPECT_TRUE(ButtonsEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The window still takes input, and the next press tries again.
  Type("txtcountername", "checkout");
  EXPECT_EQ(Text("txtcountername"), "checkout");
  // Registering only after the failures shows that each press looks the class up afresh.
  RegisterProbe();
  messages_.clear();
  Press("Command1");
  EXPECT_EQ(messages_, std::vector<std::string>{"START FOR: checkout - answer of Start_Synthetic"});
}

TEST_F(HarnessWindowTest, TheMessageBoxCarriesTheProgramTitleAndOneOkButton) {
  // Built without the fixture's Open, so no message sink is given and the window is expected to
  // show a real QMessageBox, which this test inspects.
  window_ = std::make_unique<HarnessWindow>();
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  QString title, text;
  qsizetype buttons = 0;
  QMessageBox::StandardButtons standard;
  // The box runs its own loop; look at it from there, then press OK.
  QTimer poll;
  // Press blocks inside the box's own event loop; this timer, firing every 10 ms within that loop,
  // reads the box and then clicks OK so that Press can return.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    title = box->windowTitle();
    text = box->text();
    buttons = box->buttons().size();
    standard = box->standardButtons();
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  poll.start(10);
  Press("Command1");
  EXPECT_EQ(title, "harness");
  EXPECT_TRUE(text.startsWith("Error 429: ActiveX component can't create object")) << text.toStdString();
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(standard, QMessageBox::Ok);
  // After OK no modal widget is left open.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(HarnessWindowTest, ARaisedErrorIsShownWithItsNumberAndText) {
  RegisterProbe();
  Open();
  Type("txtcountername", "raise");
  // The probe raises kInvalidProcedureCall with "probe refused", which the window shows as "Error
  // 5: probe refused"; the next press shows that the failed call left the window usable.
  Press("Command2");
  EXPECT_EQ(messages_, std::vector<std::string>{"Error 5: probe refused"});
  Type("txtcountername", "next");
  Press("Command2");
  EXPECT_EQ(messages_.back(), "STOP FOR: next - answer of Stop_Synthetic");
}

TEST_F(HarnessWindowTest, LibraryThatCannotBeLoadedIsError429) {
  // The ProgID is registered but its library path does not exist; a failed load must be reported
  // as Error 429, the same as an unregistered class.
  testing::WriteFile(dir_ / "classes.ini",
                     "[classes]\nMarlQuistZelmorAPI.GlimraTest=" + (dir_ / "missing.so") + "\n");
  Open();
  Press("sendlog");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].rfind("Error 429: ", 0), 0u) << messages_[0];
  EXPECT_EQ(Text("TXTRESP"), "");
}

}  // namespace
}  // namespace glimra::harness
