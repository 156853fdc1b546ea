#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

class QTimer;

// Says so, once, when the session shows the agent's icon nowhere: no status notifier host and no
// tray some seconds after the start (GNOME without its AppIndicator extension). A desktop
// notification (org.freedesktop.Notifications) tells why the icon is missing and how to get it;
// it is withdrawn when a tray appears after all.
class NoTrayNotice : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultDelayMs = 10000;
    static inline const QString summary = QStringLiteral("Zel Vora está en marcha, pero sin icono");
    static inline const QString body
        = QStringLiteral("Este escritorio no tiene bandeja del sistema donde mostrar el icono de Zel Vora. En GNOME, "
                         "instale y active la extensión AppIndicator (paquete gnome-shell-extension-appindicator): el "
                         "icono aparecerá en cuanto haya una bandeja, sin reiniciar nada. Mientras tanto, el panel se "
                         "abre con la orden «ZelVoraMenu --open-panel».");

    NoTrayNotice(QDBusConnection bus, QObject* parent = nullptr);

    // Looks once delayMs from now (again after a later call) whether the icon shows anywhere;
    // a negative delay never looks.
    void arm(int delayMs = defaultDelayMs);
    // Whether the icon shows somewhere now; asked when the time is up.
    void setIconShownCheck(std::function<bool()> check) { m_iconShown = std::move(check); }
    // The icon appeared: the notice, if sent, goes away.
    void iconShown();

    bool wasSent() const { return m_sent; }
    uint notificationId() const { return m_id; }

signals:
    void sent();

private:
    void check();

    QDBusConnection m_bus;
    QTimer* m_timer = nullptr;
    std::function<bool()> m_iconShown;
    bool m_sent = false;
    uint m_id = 0;
};
