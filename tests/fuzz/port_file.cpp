// The dashboard server's port file: its text, and the file read from disk.
#include "FuzzSupport.h"

#include "dashboard/PortFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::FixtureTree tree;
    const QByteArray content = fuzz::bytes(data, size);
    PortFile::parse(content);
    tree.write(QStringLiteral("port"), content);
    PortFile::announcedPort(tree.path(QStringLiteral("port")));
    return 0;
}
