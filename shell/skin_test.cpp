/*
 * Tests of skins drive the real SkinWindow and the free functions of skin.h against a temporary
 * run directory, checking three things after each step: the application's style sheet, the stored
 * 皮肤 setting and the window's label. The fixture clears the application sheet when it is built and
 * again when it is destroyed, so a sheet left by one test cannot colour the next. Message boxes go
 * to a recorder, so tests can assert that no box appeared, and can answer the modal skin window
 * opened from the main window.
 */
#include "shell/skin.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/testing/qt_app.h"
#include "platform/testing/run_directory.h"
#include "platform/ui/message_boxes.h"
#include "shell/main_window.h"
#include "config/settings.h"
#include "shell/skin_window.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::app;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Two sheets that differ only in the label colour, so labelColour can tell which of them the
// application applied.
constexpr const char* kBlueSheet = "QLabel { color: #123456; }";
constexpr const char* kRedSheet = "QLabel { color: #aa0000; }";

class Skins : public ::testing::Test {
 protected:
  // Members are built in declaration order (run, boxes, scoped), so the recorder exists before
  // scoped takes it; app() comes before qApp is touched, because qApp needs a live application.
  Skins() : run({.databases = false}), scoped(boxes) {
    app();
    qApp->setStyleSheet(QString());
  }
  ~Skins() override { qApp->setStyleSheet(QString()); }

  fs::path skinFolder() const { return run.file("皮肤"); }
  void addSkin(const std::string& name, const std::string& sheet) const {
    fs::create_directories(skinFolder());
    std::ofstream(run.file("皮肤/" + name)) << sheet;
  }
  // "<missing>" tells a 皮肤 key that was never written apart from one stored as an empty text.
  static std::string stored() { return storedSetting("皮肤").value_or("<missing>"); }
  // skinFileNames keeps the file system's order, so lists are compared after sorting.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // Picks a list entry by its text and presses 换肤.
  static void choose(SkinWindow& w, const std::string& text) {
    const int index = w.组合框皮肤->findText(q(text));
    // An ASSERT in a void helper leaves only the helper: a missing entry fails the test without
    // pressing 换肤, and the caller goes on.
    ASSERT_GE(index, 0) << text;
    w.组合框皮肤->setCurrentIndex(index);
    w.按钮换肤->click();
  }
  // The colour a freshly made label of another window gets from the application.
  static QColor labelColour() {
    // The label belongs to a window the skin window never saw, so its colour shows that the sheet
    // is application-wide; it is destroyed with other.
    QWidget other;
    auto* label = new QLabel(QStringLiteral("x"), &other);
    // Polishing applies the application's style sheet now, so the palette already holds the
    // sheet's colour.
    label->ensurePolished();
    return label->palette().color(QPalette::WindowText);
  }

  platform::testing::TempRunDirectory run;
  platform::ScriptedMessageBoxes boxes;
  platform::ScopedMessageBoxes scoped;
};

// Upper-case RED.SHE counts, while readme.txt, a trailing .bak and a folder named folder.she do
// not.
TEST_F(Skins, ListHoldsNoSkinFirstThenEverySkinFileOfTheFolder) {
  addSkin("blue.she", kBlueSheet);
  addSkin("RED.SHE", kRedSheet);
  addSkin("蓝色.she", kBlueSheet);
  addSkin("readme.txt", "not a skin");
  addSkin("blue.she.bak", "old");
  fs::create_directories(skinFolder() / "folder.she");

  const std::vector<std::string> choices = skinChoices();
  ASSERT_FALSE(choices.empty());
  EXPECT_EQ(choices.front(), "无皮肤");
  EXPECT_EQ(sorted({choices.begin() + 1, choices.end()}),
            sorted({"blue.she", "RED.SHE", "蓝色.she"}));
  EXPECT_EQ(sorted(skinFileNames()), sorted({"blue.she", "RED.SHE", "蓝色.she"}));
}

// Neither a missing folder nor a folder without .she files gives a lone 无皮肤 entry; the list is
// empty.
TEST_F(Skins, WithoutSkinFilesTheListIsEmpty) {
  EXPECT_TRUE(skinChoices().empty()) << "no folder";
  addSkin("readme.txt", "not a skin");
  fs::create_directories(skinFolder() / "folder.she");
  EXPECT_TRUE(skinChoices().empty()) << "no .she file";
}

TEST_F(Skins, WindowShowsTheListAndTheStoredSkin) {
  addSkin("blue.she", kBlueSheet);
  struct Case {
    const char* config;  // Config.ini's content (written as GBK); nullptr: no file
    const char* label;
  };
  // In every case the list is the same two entries; only the label follows Config.ini, and a
  // missing file reads like an empty 皮肤.
  const Case cases[] = {
      {nullptr, "当前没有使用皮肤"},
      {"[主要配置]\r\n皮肤=\r\n", "当前没有使用皮肤"},
      {"[主要配置]\r\n皮肤=blue.she\r\n", "当前皮肤：blue.she"},
      // A stored skin whose file is gone is still named.
      {"[主要配置]\r\n皮肤=gone.she\r\n", "当前皮肤：gone.she"},
  };
  for (const Case& c : cases) {
    fs::remove(configFilePath());
    // Binary mode keeps the \r\n line ends, and the text is converted to GBK as the settings file
    // holds it.
    if (c.config) std::ofstream(configFilePath(), std::ios::binary) << platform::utf8ToGbk(c.config);
    SkinWindow w;
    SCOPED_TRACE(c.label);
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("更换皮肤"));
    EXPECT_EQ(w.标签1->text(), QString::fromUtf8("请选择皮肤文件："));
    EXPECT_EQ(w.按钮换肤->text(), QString::fromUtf8("换肤"));
    EXPECT_FALSE(w.组合框皮肤->isEditable());
    ASSERT_EQ(w.组合框皮肤->count(), 2);
    EXPECT_EQ(w.组合框皮肤->currentIndex(), 0);
    EXPECT_EQ(w.组合框皮肤->currentText(), QString::fromUtf8("无皮肤"));
    EXPECT_EQ(w.组合框皮肤->itemText(1), QStringLiteral("blue.she"));
    EXPECT_EQ(w.标签正在使用的皮肤->text(), QString::fromUtf8(c.label));
  }
  EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(Skins, ChoosingASkinAppliesItToEveryWindowAndStoresIt) {
  addSkin("blue.she", kBlueSheet);
  addSkin("红色.she", kRedSheet);
  SkinWindow w;
  w.show();

  choose(w, "blue.she");
  EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(kBlueSheet));
  // The red and blue sheets differ in colour, so the fresh label's colour shows which sheet
  // reached windows other than this one.
  EXPECT_EQ(labelColour(), QColor("#123456"));
  EXPECT_EQ(stored(), "blue.she");
  EXPECT_EQ(w.标签正在使用的皮肤->text(), QString::fromUtf8("当前皮肤：blue.she"));

  // A name that is not ASCII goes through Config.ini (GBK) and back.
  choose(w, "红色.she");
  EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(kRedSheet));
  EXPECT_EQ(stored(), "红色.she");
  EXPECT_EQ(w.标签正在使用的皮肤->text(), QString::fromUtf8("当前皮肤：红色.she"));

  choose(w, "无皮肤");
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  // Compared with inequality because the colour without a sheet depends on the platform style.
  EXPECT_NE(labelColour(), QColor("#aa0000"));
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(w.标签正在使用的皮肤->text(), QString::fromUtf8("当前没有使用皮肤"));

  EXPECT_TRUE(w.isVisible()) << "the window stays open";
  EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(Skins, NoSkinTakesOffAnySheetAndStoresAnEmptyText) {
  addSkin("blue.she", kBlueSheet);
  // The sheet is set directly, and nothing is stored; choosing 无皮肤 still clears it.
  qApp->setStyleSheet(QString::fromUtf8(kRedSheet));  // a sheet not put on by this window
  ASSERT_EQ(stored(), "<missing>");
  SkinWindow w;
  choose(w, "无皮肤");
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(w.标签正在使用的皮肤->text(), QString::fromUtf8("当前没有使用皮肤"));
}

TEST_F(Skins, SkinThatCannotBeAttachedKeepsTheLookButIsStoredWithoutAMessage) {
  struct Case {
    const char* what;
    void (*spoil)(const fs::path& file);
  };
  // Two ways a listed skin becomes unreadable between the list being made and 换肤 being pressed.
  const Case cases[] = {
      {"file deleted after the list was made", [](const fs::path& f) { fs::remove(f); }},
      {"a folder in its place",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the whole folder undoes the folder that the previous case left in broken.sheʼs
    // place.
    fs::remove_all(skinFolder());
    addSkin("blue.she", kBlueSheet);
    addSkin("broken.she", kRedSheet);
    SkinWindow w;
    choose(w, "blue.she");
    ASSERT_EQ(qApp->styleSheet(), QString::fromUtf8(kBlueSheet));

    c.spoil(run.file("皮肤/broken.she"));
    choose(w, "broken.she");
    // Attaching failed, so the blue look stays, yet the name is stored and shown as if it had
    // worked.
    EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(kBlueSheet));
    EXPECT_EQ(stored(), "broken.she");
    EXPECT_EQ(w.标签正在使用的皮肤->text(), QString::fromUtf8("当前皮肤：broken.she"));
    EXPECT_TRUE(boxes.calls().empty());

    // Start-up tries it again and leaves the application as it is.
    qApp->setStyleSheet(QString());
    applyStoredSkin();
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
  }
}

// With no skin files the list is empty, so 换肤 passes an empty text: that stores no skin but leaves
// the current sheet on.
TEST_F(Skins, ChangingWithAnEmptyListStoresNoSkin) {
  writeSetting("皮肤", "old.she");
  qApp->setStyleSheet(QString::fromUtf8(kBlueSheet));
  SkinWindow w;
  ASSERT_EQ(w.组合框皮肤->count(), 0);
  EXPECT_EQ(w.标签正在使用的皮肤->text(), QString::fromUtf8("当前皮肤：old.she"));
  w.按钮换肤->click();
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(kBlueSheet));
  EXPECT_EQ(w.标签正在使用的皮肤->text(), QString::fromUtf8("当前没有使用皮肤"));
}

TEST_F(Skins, ChoiceThatIsNotASingleFileNameChangesNothing) {
  addSkin("blue.she", kBlueSheet);
  std::ofstream(run.file("outside.she")) << kRedSheet;
  writeSetting("皮肤", "blue.she");
  // A parent step, a subfolder, a bare ".." and an embedded newline; none may touch the sheet
  // (empty since the fixture cleared it) or the stored blue.sheLet.
  for (const char* choice : {"../outside.she", "sub/blue.she", "..", "a\nb.she"}) {
    SCOPED_TRACE(choice);
    changeSkin(choice);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(stored(), "blue.she");
  }
}

TEST_F(Skins, StartUpAppliesTheStoredChoice) {
  addSkin("蓝色.she", kBlueSheet);
  {
    SkinWindow w;
    choose(w, "蓝色.she");
  }
  qApp->setStyleSheet(QString());  // as in a new process
  applyStoredSkin();
  EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(kBlueSheet));

  // No stored skin: start-up leaves the application alone.
  writeSetting("皮肤", "");
  qApp->setStyleSheet(QString::fromUtf8(kRedSheet));
  applyStoredSkin();
  EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(kRedSheet));
}

TEST_F(Skins, ToolbarButtonOpensTheWindowModallyOverTheMainWindow) {
  addSkin("blue.she", kBlueSheet);
  MainWindow main;
  QWidget* parent = nullptr;
  // The recorder runs this callback in place of the modal loop; the choice made inside it sticks
  // even though the dialog ends as Rejected.
  boxes.answerModal([&](QDialog& d) {
    parent = d.parentWidget();
    auto& w = dynamic_cast<SkinWindow&>(d);
    choose(w, "blue.she");
    return int(QDialog::Rejected);  // closed by its title bar
  });
  main.toolbarButton(10)->trigger();
  const auto calls = boxes.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, platform::BoxKind::Modal);
  EXPECT_EQ(calls[0].title, "更换皮肤");
  // Title and text match the window title and the object name that SkinWindow's constructor sets.
  EXPECT_EQ(calls[0].text, "SkinWindow");
  EXPECT_EQ(parent, &main);
  EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(kBlueSheet));
  EXPECT_EQ(stored(), "blue.she");
}

}  // namespace
