// A desktop entry file in a few locales, then its Exec value.
#include "FuzzSupport.h"

#include "platform/linux/DesktopEntryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = fuzz::bytes(data, size);
    for (const char* locale : { "", "es_ES", "sr_RS.UTF-8@latin" }) {
        const platform::DesktopEntryFile entry = platform::DesktopEntryFile::parse(text, QString::fromLatin1(locale));
        entry.isApplication();
        platform::DesktopEntryFile::execArguments(entry.exec);
        platform::DesktopEntryFile::execProgram(entry.exec);
    }
    return 0;
}
