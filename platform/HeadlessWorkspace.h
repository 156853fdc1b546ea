#pragma once

#include "platform/Workspace.h"

namespace platform {

/// The workspace of a program that runs without a desktop (zelvora-snapshot): no applications,
/// and nothing is quit or opened.
class HeadlessWorkspace : public Workspace
{
public:
    QString frontmostApplicationName() override { return {}; }
    QList<RunningApplication> runningApplications() override { return {}; }
    bool requestQuit(const RunningApplication&) override { return false; }
    bool quitApplicationOfProcess(qint32) override { return false; }
    bool open(const QUrl&) override { return false; }
};

} // namespace platform
