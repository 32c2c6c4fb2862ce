// The one status line of every tab: its tones and its empty state.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QWidget>

#include "support/qt_app.h"
#include "ui/status_line.h"

namespace {

using ui::StatusLine;
using ui::Tone;

class StatusLineTest : public ::testing::Test {
  protected:
    void SetUp() override { qvtest::qt_app(); }
};

TEST_F(StatusLineTest, EachToneColoursTheTextAndPlainClearsIt) {
    struct Case {
        Tone tone;
        const char* sheet;
    };
    const Case cases[] = {
        {Tone::live, "color: #E74C3C;"},
        {Tone::error, "color: #E74C3C;"},
        {Tone::warning, "color: #E67E22;"},
        {Tone::done, "color: #27AE60;"},
        {Tone::plain, ""},
    };
    StatusLine line("status", "Listo.");
    EXPECT_EQ(line.objectName(), "status");
    EXPECT_EQ(line.text(), "Listo.");
    for (const Case& c : cases) {
        line.show("texto", Tone::error);  // a colour left over is never kept
        line.show("otro texto", c.tone);
        EXPECT_EQ(line.text(), "otro texto");
        EXPECT_EQ(line.styleSheet(), c.sheet) << c.sheet;
    }
}

TEST_F(StatusLineTest, HiddenWhenEmptyTakesNoRoomUntilItSaysSomething) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* line = new StatusLine("status");
    row->addWidget(line);
    line->set_hidden_when_empty(true);
    auto* plain = new StatusLine("plain");
    row->addWidget(plain);
    window.show();
    EXPECT_TRUE(line->isHidden());
    line->show("Cargando reglas...");
    EXPECT_TRUE(line->isVisible());
    line->show({});
    EXPECT_TRUE(line->isHidden());

    // An ordinary line stays in place when it has nothing to say.
    plain->show({});
    EXPECT_FALSE(plain->isHidden());
}

}  // namespace
