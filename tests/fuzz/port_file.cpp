// The dashboard server's port file: its text, and the file read from disk.
#include "FuzzSupport.h"

#include "platform/PortFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::FixtureTree tree;
    const QByteArray content = fuzz::bytes(data, size);
    const std::optional<int> parsed = PortFile::parse(content);
    tree.write(QStringLiteral("port"), content);
    // the file and its text read alike, and a port is always one a socket can take
    if (PortFile::read(tree.path(QStringLiteral("port"))) != parsed)
        __builtin_trap();
    if (parsed && (*parsed < 1 || *parsed > 65535))
        __builtin_trap();
    return 0;
}
