#pragma once

#include <QString>

namespace platform {

/**
 * @brief The two system caches the memory optimiser clears: file previews and DNS answers.
 */
class CacheCleaner
{
public:
    virtual ~CacheCleaner() = default;

    /// Removes the user's regenerable preview (thumbnail) cache; never touches anything outside it.
    virtual void clearPreviewCache() = 0;
    /// Path of the tool that flushes the running resolver's DNS cache ("flush-caches"), or "" when
    /// no resolver with a cache runs.
    virtual QString dnsFlushTool() = 0;
};

} // namespace platform
