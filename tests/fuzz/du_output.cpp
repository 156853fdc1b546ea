// The output of "du -sh" on the trash folder, with a few entry counts.
#include "FuzzSupport.h"

#include "agent/telemetry/StoreFormulas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString output = fuzz::text(data, size);
    for (const qsizetype count : { qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(123456789) })
        trashTextFrom(output, count);
    return 0;
}
