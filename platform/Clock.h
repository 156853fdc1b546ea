#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>

// Time as the store sees it: the current date and delayed steps on the main thread.
// Tests hand the store a clock they advance by hand.
class Clock
{
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    // Runs fn on context's thread after ms milliseconds, unless context is gone by then.
    virtual void callLater(int ms, QObject* context, std::function<void()> fn) = 0;
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override;
    void callLater(int ms, QObject* context, std::function<void()> fn) override;
};
