#pragma once

#include <QObject>

// The panel as a screen reader and a keyboard user meet it: what each node is called and holds,
// that every control is named and can take the focus, the process list, the banner's
// announcement, the reading order of Tab and the arrows, and the focus ring.
class TestPanelAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void nodes_data();
    void nodes();
    void everyControlAndFigureIsNamed();
    void processListReadsRowByRow();
    void onlyTheBannerAnnouncesItself();
    void keyboardGoesThroughControlsInReadingOrder();
    void tabWalkHoldsAcrossRefresh_data();
    void tabWalkHoldsAcrossRefresh();
    void enterAndSpacePress();
    void ringOnlyWhenTheFocusCameByKeyboard();
};
