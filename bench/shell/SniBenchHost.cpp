// A StatusNotifierWatcher and host for measuring the agent's status notifier item: it owns the
// watcher's name on the session bus, accepts the item's registration and, like a panel, reads the
// item's properties whenever the item announces a change (NewIcon → IconPixmap, NewTitle → Title,
// NewToolTip → ToolTip, XAyatanaNewLabel → XAyatanaLabel). The pixmaps are decoded as a host
// would before drawing them. On SIGTERM or SIGINT it prints what it received and exits.
//
// Usage: zv-sni-bench-host [--getall]
//   --getall  refresh with one GetAll per signal instead of one Get (what some hosts do)

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QStringList>
#include <QTextStream>

#include <csignal>
#include <unistd.h>

namespace {

// Plays the watcher and the host in one process and counts the traffic an item causes. A
// registration subscribes to the item's signals and reads all its properties once; after that each
// announced change leads to one asynchronous read, whose reply is unpacked and added to the shared
// counters. Everything runs on the Qt event loop, so the counters need no lock. A termination
// signal reaches that loop through a pipe, and the totals are printed once the loop has ended.
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString defaultItemPath = QStringLiteral("/StatusNotifierItem");

// Read end first, write end second; both stay -1 until main creates the pipe.
int quitPipe[2] = { -1, -1 };

// A signal handler may call only async-signal-safe functions, which write is and
// QCoreApplication::quit is not. The byte wakes the notifier in main, and that ends the loop.
void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
}

// Reads are counted when sent and errors when the reply arrives, so a read still in flight at exit
// appears in the first count only.
struct Stats
{
    qint64 newIcon = 0;
    qint64 newTitle = 0;
    qint64 newToolTip = 0;
    qint64 newLabel = 0;
    qint64 reads = 0;
    qint64 readErrors = 0;
    qint64 pixmapsDecoded = 0;
    qint64 pixmapBytes = 0;
    qint64 registrations = 0;
    // a host that draws the icon looks at its pixels; summing them keeps the decode honest
    quint64 checksum = 0;
};

// a(iiay): width, height, ARGB32 bytes in network order
void decodePixmaps(const QDBusArgument& argument, Stats& stats)
{
    // Consumes exactly one array and leaves the caller's cursor just behind it, which lets the
    // tool tip's title and text be read next.
    argument.beginArray();
    while (!argument.atEnd()) {
        qint32 width = 0;
        qint32 height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        // A 16 by 16 image must carry 16 * 16 * 4 = 1024 bytes. Widening the width first keeps the
        // product out of 32-bit arithmetic. The structure is already closed here, so skipping an
        // entry leaves the cursor on the next one.
        if (width <= 0 || height <= 0 || bytes.size() != qsizetype(width) * height * 4)
            continue;
        ++stats.pixmapsDecoded;
        stats.pixmapBytes += bytes.size();
        // Touches one byte in 64, that is one pixel in 16: 16 samples for a 1024-byte image.
        for (qsizetype i = 0; i < bytes.size(); i += 64)
            stats.checksum += static_cast<quint8>(bytes.at(i));
    }
    argument.endArray();
}

void consumeValue(const QVariant& value, Stats& stats)
{
    // QtDBus delivers simple types such as strings as plain values and leaves structures and
    // arrays of them as a QDBusArgument to unpack. A simple value adds only the length of its text
    // to the checksum.
    if (!value.canConvert<QDBusArgument>()) {
        stats.checksum += static_cast<quint64>(value.toString().size());
        return;
    }
    // Keep this const: the const overloads of beginStructure and endStructure read, the non-const
    // ones write.
    const QDBusArgument argument = value.value<QDBusArgument>();
    const QString signature = argument.currentSignature();
    if (signature == QLatin1String("a(iiay)")) {
        decodePixmaps(argument, stats);
    } else if (signature == QLatin1String("(sa(iiay)ss)")) {
        // the tool tip: icon name, images, title, text
        QString iconName, title, text;
        argument.beginStructure();
        argument >> iconName;
        decodePixmaps(argument, stats);
        argument >> title >> text;
        argument.endStructure();
        stats.checksum += static_cast<quint64>(title.size() + text.size());
    }
}

} // namespace

// The exported D-Bus object and the reader of items in one. QDBusContext supplies the message
// being handled, so message() may be used only while a slot runs on behalf of a D-Bus call or
// signal.
class BenchWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    BenchWatcher(QDBusConnection bus, bool getAll)
        : m_bus(std::move(bus))
        , m_getAll(getAll)
    {
        // Starts with no names to watch; registrations add them.
        m_owners = new QDBusServiceWatcher(QString(), m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_owners, &QDBusServiceWatcher::serviceUnregistered, this, &BenchWatcher::forget);
    }

    QStringList registeredItems() const { return m_items; }
    // Constant because this process does the host's reading itself, which is also why
    // RegisterStatusNotifierHost can ignore its argument.
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    const Stats& stats() const { return m_stats; }

public slots:
    // Identifies the item by key, subscribes on first sight and then reads it in full. A repeated
    // registration is counted, announced and read again, but not subscribed a second time.
    void RegisterStatusNotifierItem(const QString& serviceOrPath)
    {
        // the argument is a bus name (path fixed) or an object path on the caller's connection
        const QString sender = message().service();
        QString service = serviceOrPath;
        QString path = defaultItemPath;
        if (serviceOrPath.startsWith(QLatin1Char('/'))) {
            service = sender;
            path = serviceOrPath;
        }
        // The name ":1.42" with the default path gives ":1.42/StatusNotifierItem". The path's
        // leading slash separates the two parts, and forget relies on it.
        const QString key = service + path;
        ++m_stats.registrations;
        if (!m_items.contains(key)) {
            m_items.append(key);
            // Both names are watched, since an item may give up its well-known name while its
            // connection lives on. For an item registered by path they are the same.
            m_owners->addWatchedService(service);
            m_owners->addWatchedService(sender);
            m_senders.insert(sender, key);
            connectItem(sender, path);
        }
        emit StatusNotifierItemRegistered(key);
        // The empty property name asks for GetAll, whatever mode was chosen on the command line.
        refresh(sender, path, {});
    }

    void RegisterStatusNotifierHost(const QString&) { }

signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private slots:
    // signals arrive from the item's unique name, so that is what the slots look up
    void onNewIcon()
    {
        ++m_stats.newIcon;
        refreshSender(QStringLiteral("IconPixmap"));
    }
    void onNewTitle()
    {
        ++m_stats.newTitle;
        refreshSender(QStringLiteral("Title"));
    }
    void onNewToolTip()
    {
        ++m_stats.newToolTip;
        refreshSender(QStringLiteral("ToolTip"));
    }
    void onNewLabel(const QString& label, const QString& guide)
    {
        ++m_stats.newLabel;
        m_stats.checksum += static_cast<quint64>(label.size() + guide.size());
        refreshSender(QStringLiteral("XAyatanaLabel"));
    }

private:
    // Slots are named by string and matched at run time: a renamed slot or changed parameter list
    // still compiles, but the signal no longer arrives.
    void connectItem(const QString& sender, const QString& path)
    {
        m_bus.connect(sender, path, itemInterface, QStringLiteral("NewIcon"), this, SLOT(onNewIcon()));
        m_bus.connect(sender, path, itemInterface, QStringLiteral("NewTitle"), this, SLOT(onNewTitle()));
        m_bus.connect(sender, path, itemInterface, QStringLiteral("NewToolTip"), this, SLOT(onNewToolTip()));
        m_bus.connect(
            sender, path, itemInterface, QStringLiteral("XAyatanaNewLabel"), this, SLOT(onNewLabel(QString, QString)));
    }

    // Takes the address from the signal itself, so the read goes back to the connection and path
    // that sent it.
    void refreshSender(const QString& property)
    {
        const QDBusMessage& signal = message();
        refresh(signal.service(), signal.path(), m_getAll ? QString() : property);
    }

    // an empty name reads everything
    void refresh(const QString& service, const QString& path, const QString& property)
    {
        // Get takes the interface and the property name, GetAll the interface alone; the arguments
        // below follow that order.
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, path, propertiesInterface, property.isEmpty() ? QStringLiteral("GetAll") : QStringLiteral("Get"));
        call << itemInterface;
        if (!property.isEmpty())
            call << property;
        ++m_stats.reads;
        // Asynchronous, so a slow item does not hold up the loop and several reads can be pending
        // at once. The lambda copies the property name because it runs after this method has
        // returned.
        auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this, property](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                ++m_stats.readErrors;
                return;
            }
            const QVariant first = reply.arguments().constFirst();
            if (!property.isEmpty()) {
                // Get returns its value wrapped in a variant, which has to be taken off before the
                // type can be examined.
                consumeValue(first.value<QDBusVariant>().variant(), m_stats);
                return;
            }
            // a{sv}
            const QDBusArgument map = first.value<QDBusArgument>();
            map.beginMap();
            while (!map.atEnd()) {
                QString name;
                QDBusVariant value;
                map.beginMapEntry();
                map >> name >> value;
                map.endMapEntry();
                consumeValue(value.variant(), m_stats);
            }
            map.endMap();
        });
    }

    // Receives either a unique or a well-known name and drops the items filed under it. The added
    // slash keeps a name ending in "-1" from matching one ending in "-10". When the item's second
    // name vanishes later, its entry is already gone, so the removal is announced once.
    void forget(const QString& service)
    {
        for (auto it = m_senders.begin(); it != m_senders.end();) {
            if (it.key() == service || it.value().startsWith(service + QLatin1Char('/'))) {
                m_items.removeAll(it.value());
                emit StatusNotifierItemUnregistered(it.value());
                // erase returns the next valid iterator, so only the other branch advances.
                it = m_senders.erase(it);
            } else {
                ++it;
            }
        }
    }

    QDBusConnection m_bus;
    bool m_getAll = false;
    QStringList m_items;
    QHash<QString, QString> m_senders; // unique name → item key
    QDBusServiceWatcher* m_owners = nullptr;
    Stats m_stats;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool getAll = app.arguments().contains(QStringLiteral("--getall"));

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTextStream(stderr) << "zv-sni-bench-host: no session bus\n";
        return 1;
    }
    BenchWatcher watcher(bus, getAll);
    // The object is exported before the name is requested, so a client that sees the name appear
    // finds the object there. If another watcher already owns the name, the program ends here.
    if (!bus.registerObject(watcherPath, &watcher,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties)
        || !bus.registerService(watcherService)) {
        QTextStream(stderr) << "zv-sni-bench-host: cannot own " << watcherService << "\n";
        return 1;
    }
    bus.registerService(QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid()));

    // The pipe must exist before the handlers are installed, or an early signal would write to
    // descriptor -1 and be lost.
    if (::pipe(quitPipe) != 0)
        return 1;
    std::signal(SIGTERM, onQuitSignal);
    std::signal(SIGINT, onQuitSignal);
    QSocketNotifier quitNotifier(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    // The clock starts before an item has registered, so time spent waiting for one lowers the
    // rates below.
    QElapsedTimer running;
    running.start();
    const int status = app.exec();

    const Stats& s = watcher.stats();
    // The floor of 1 ms prevents a division by zero. For example, 300 signals in 90 s are 300 /
    // 1.5 = 200 per minute.
    const double minutes = std::max(running.elapsed(), qint64(1)) / 60000.0;
    QTextStream out(stdout);
    // Registrations and failed reads are printed as totals, the other figures per minute.
    out << "host: " << s.registrations << " registration(s), per minute: " << qRound64(s.newIcon / minutes)
        << " NewIcon, " << qRound64(s.newTitle / minutes) << " NewTitle, " << qRound64(s.newToolTip / minutes)
        << " NewToolTip, " << qRound64(s.newLabel / minutes) << " XAyatanaNewLabel, " << qRound64(s.reads / minutes)
        << (getAll ? " GetAll" : " Get") << " (" << s.readErrors << " failed), " << qRound64(s.pixmapsDecoded / minutes)
        << " pixmaps / " << qRound64(s.pixmapBytes / minutes / 1024.0) << " KiB decoded\n";
    return status;
}

#include "SniBenchHost.moc"
