#pragma once

#include <QObject>
#include <QTemporaryDir>

// The command runner against real tools that never end: stopped, sleeping, holding the pipe.
class TestToolRunner : public QObject
{
    Q_OBJECT

private slots:
    void hungToolIsKilled_data();
    void hungToolIsKilled();
    void stopEndsTheWait();
    void quittingDoesNotWaitForATool();
    void failuresAreLoggedOnlyWhenAsked();

private:
    QTemporaryDir m_dir;
};
