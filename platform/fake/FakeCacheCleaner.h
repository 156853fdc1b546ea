#pragma once

#include "platform/CacheCleaner.h"

#include <QString>

#include <atomic>

namespace platform {

/// Counts the preview cache clearings; names the DNS flush tool the test sets (none by default).
class FakeCacheCleaner : public CacheCleaner
{
public:
    std::atomic<int> cleared { 0 };
    QString tool;

    void clearPreviewCache() override { ++cleared; }
    QString dnsFlushTool() override { return tool; }
};

} // namespace platform
