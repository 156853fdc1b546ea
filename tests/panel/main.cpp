/*
 * Runs four panel test classes in turn under a single QApplication, which is given the dark
 * appearance before the first class starts.
 */
#include "TestPanelAccessibility.h"
#include "TestPanelDrawing.h"
#include "TestTopProcessSection.h"
#include "TestWidgetContentView.h"

#include "agent/panel/PanelStyle.h"

#include <QApplication>
#include <QTest>

// One executable for the panel: each class runs with the same arguments (e.g. -o, -v2).
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    PanelStyle::applyDarkAppearance(app);
    // qExec() returns zero when its class passes, so the OR stays zero while no class fails.
    int status = 0;
    {
        TestPanelDrawing drawing;
        status |= QTest::qExec(&drawing, argc, argv);
    }
    {
        TestWidgetContentView view;
        status |= QTest::qExec(&view, argc, argv);
    }
    {
        TestTopProcessSection processes;
        status |= QTest::qExec(&processes, argc, argv);
    }
    {
        TestPanelAccessibility accessibility;
        status |= QTest::qExec(&accessibility, argc, argv);
    }
    return status;
}
