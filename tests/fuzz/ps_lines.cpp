// The "ps -axo pid,pcpu,rss,comm" output: its lines, the grouping into rows and the top rows.
#include "FuzzSupport.h"

#include "agent/telemetry/StoreFormulas.h"
#include "agent/telemetry/TelemetryStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString output = fuzz::text(data, size);
    const QList<platform::ProcessSample> samples = parsePsOutput(output);
    for (const platform::ProcessSample& sample : samples)
        appBundleOf(sample.command);
    topRows(groupProcessRows(samples, PROTECTED_APPS));
    for (const QString& line : output.split(QLatin1Char('\n')))
        splitPsLine(line);
    return 0;
}
