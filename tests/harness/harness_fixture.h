// The harness window on the offscreen platform with a class registry of its
// own: a shown window whose message boxes land in a list, and helpers that
// press, type and read its controls as an operator would.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "automation/class_registry.h"
#include "harness/harness_window.h"
#include "tests/support/child_process.h"
#include "tests/support/helpers.h"
#include "tests/support/temp_dir.h"

namespace glimra::harness {

inline std::chrono::system_clock::time_point LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

inline std::string TodayDDMMYYYY() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%d%m%Y", &local);
  return text;
}

class WindowFixture : public ::testing::Test {
 protected:
  WindowFixture() : registry_env_("GLIMRA_CLASS_REGISTRY", dir_ / "classes.ini") {
    testing::WriteFile(dir_ / "classes.ini", "");
  }
  // Registers a class library of the build (lib folder) under the GlimraTest ProgID.
  void Register(const std::string& library) {
    automation::ClassRegistry(dir_ / "classes.ini")
        .Register(kProgId, testing::LibDir() + "/" + library);
  }

  // A shown window whose message boxes land in messages_.
  void Open(HarnessController::Clock clock = std::chrono::system_clock::now) {
    window_ = std::make_unique<HarnessWindow>(
        [this](const std::string& text) { messages_.push_back(text); }, std::move(clock));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  template <class T>
  T* Control(const char* name) {
    T* control = window_->findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  void Press(const char* button) {
    QTest::mouseClick(Control<QPushButton>(button), Qt::LeftButton);
  }
  // Clicks the Append box itself (its centre may lie beyond the caption).
  void ClickAppend() {
    auto* box = Control<QCheckBox>("Append");
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  }
  std::string Text(const char* name) {
    QWidget* w = Control<QWidget>(name);
    if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text().toStdString();
    if (auto* box = qobject_cast<QPlainTextEdit*>(w)) return box->toPlainText().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdString();
    return qobject_cast<QLabel*>(w)->text().toStdString();
  }
  void Type(const char* name, const char* text) {
    QWidget* w = Control<QWidget>(name);
    if (auto* box = qobject_cast<QPlainTextEdit*>(w)) box->clear();
    if (auto* line = qobject_cast<QLineEdit*>(w)) line->clear();
    if (auto* combo = qobject_cast<QComboBox*>(w)) combo->clearEditText();
    QTest::keyClicks(w, text);
  }
  bool ButtonsEnabled() {
    bool all = true;
    for (const char* b : {"Command1", "Command2", "cmdres", "sendlog"}) {
      all = all && Control<QPushButton>(b)->isEnabled();
    }
    return all;
  }

  testing::TempDir dir_;
  testing::ScopedEnv registry_env_;
  std::vector<std::string> messages_;
  std::unique_ptr<HarnessWindow> window_;
};

}  // namespace glimra::harness
