#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>

#include <functional>
#include <vector>

namespace platform::x11 {

/**
 * @brief Reports every press of a pointer button on the display, whichever client it goes to.
 *
 * XInput 2 raw events selected on the root window: they come whatever window the press is for,
 * grabs included, and take the pointer from no one, so the press still reaches what was clicked.
 * Buttons 1 to 3 only (the others are the wheel), told as the user's pointer mapping names them
 * (1 the primary button, also for a left-handed mapping; 3 the secondary). Inactive without X11
 * or XInput 2.1.
 */
class RawPresses : public QAbstractNativeEventFilter
{
public:
    explicit RawPresses(std::function<void(int button)> onPress);
    ~RawPresses() override;
    RawPresses(const RawPresses&) = delete;
    RawPresses& operator=(const RawPresses&) = delete;

    /// True when the display delivers raw events.
    bool isAvailable() const { return m_opcode != 0; }
    /// Starts or stops listening.
    void setListening(bool listening);
    bool isListening() const { return m_listening; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void(int button)> m_onPress;
    // the pointer mapping, read when listening starts: raw events name the physical button
    std::vector<quint8> m_buttonMap;
    quint8 m_opcode = 0;
    bool m_listening = false;
};

} // namespace platform::x11
