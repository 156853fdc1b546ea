// A desktop entry's Exec value on its own: quoting, escapes, field codes, an env prefix.
#include "FuzzSupport.h"

#include "platform/linux/DesktopEntryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString exec = fuzz::text(data, size);
    platform::DesktopEntryFile::execArguments(exec);
    platform::DesktopEntryFile::execProgram(exec);
    return 0;
}
