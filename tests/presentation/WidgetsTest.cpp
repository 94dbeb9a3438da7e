/*
 * Renders the tooltip that Widgets::plainToolTip builds and checks that markup, line breaks and
 * double spaces come out as they went in, and that a null string gives an empty tooltip.
 */
#include "Tesmora/presentation/Widgets.h"

#include <QTextDocument>

#include <gtest/gtest.h>

TEST(Widgets, ATooltipShowsOutsideTextAsItStands)
{
    for (const QString &text : { QStringLiteral("<b>holiday</b> & more.jpg"),
             QStringLiteral("<html><body><img src=\"file:///etc/hosts\">502 Bad Gateway</body></html>"),
             QStringLiteral("first line\nsecond  line") }) {
        const QString tip = Widgets::plainToolTip(text);
        QTextDocument shown;
        shown.setHtml(tip);
        EXPECT_EQ(shown.toPlainText(), text) << text.toStdString();
    }
    EXPECT_TRUE(Widgets::plainToolTip(QString()).isEmpty());
}
