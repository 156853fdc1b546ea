/*
 * Puts a QIcon and a title into an embedded tray icon and turns its pointer events into clicks and
 * tool tips. An image is first looked up by its cache key with showFrame, and is drawn and handed
 * to addFrame only when that fails. When the platform icon reports framesInvalidated, the image
 * kept here goes down the same path again. Hovering starts a single-shot timer that opens the tool
 * tip, and a press, a leave or undocking stops it.
 */
#include "TrayIconWindow.h"

#include "StatusIconRaster.h"

#include "platform/linux/tray/X11EmbeddedTrayIcon.h"

#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

TrayIconWindow* TrayIconWindow::create(QObject* parent)
{
    platform::EmbeddedTrayIcon* icon = platform::x11::X11EmbeddedTrayIcon::create();
    return icon ? new TrayIconWindow(icon, parent) : nullptr;
}

TrayIconWindow::TrayIconWindow(platform::EmbeddedTrayIcon* icon, QObject* parent)
    : QObject(parent)
    , m_icon(icon)
{
    m_icon->setParent(this);
    m_toolTipDelay = new QTimer(this);
    m_toolTipDelay->setSingleShot(true);
    m_toolTipDelay->setInterval(toolTipDelayMs);
    connect(m_toolTipDelay, &QTimer::timeout, this, [this] {
        if (m_hovered)
            QToolTip::showText(m_hoverPos, toolTipText());
    });

    connect(m_icon, &platform::EmbeddedTrayIcon::managerPresenceChanged, this, &TrayIconWindow::managerPresenceChanged);
    connect(m_icon, &platform::EmbeddedTrayIcon::dockedChanged, this, [this](bool docked) {
        // The hover state is dropped here without waiting for a leave event, so a later title
        // change cannot reopen the tool tip for an icon that has left the tray.
        if (!docked) {
            m_hovered = false;
            m_toolTipDelay->stop();
        }
        emit dockedChanged(docked);
    });
    connect(m_icon, &platform::EmbeddedTrayIcon::framesInvalidated, this, &TrayIconWindow::uploadCurrent);
    connect(m_icon, &platform::EmbeddedTrayIcon::pressed, this, [this](Qt::MouseButton button, const QPoint& pos) {
        m_toolTipDelay->stop();
        QToolTip::hideText();
        if (button == Qt::LeftButton)
            emit leftClicked(pos);
        else if (button == Qt::RightButton)
            emit rightClicked(pos);
    });
    connect(m_icon, &platform::EmbeddedTrayIcon::hovered, this, [this](bool inside, const QPoint& pos) {
        m_hovered = inside;
        m_hoverPos = pos;
        if (inside) {
            m_toolTipDelay->start();
        } else {
            m_toolTipDelay->stop();
            QToolTip::hideText();
        }
    });
}

bool TrayIconWindow::isManagerPresent() const
{
    return m_icon->isManagerPresent();
}

bool TrayIconWindow::isDocked() const
{
    return m_icon->isDocked();
}

void TrayIconWindow::setWanted(bool wanted)
{
    m_icon->setWanted(wanted);
}

QRect TrayIconWindow::geometry() const
{
    return m_icon->geometry();
}

void TrayIconWindow::setImage(const QIcon& icon)
{
    // Kept even when nothing can be drawn yet, because uploadCurrent draws it once the platform
    // icon reports framesInvalidated.
    m_image = icon;
    // an animation step: the frame is on the display already
    if (icon.isNull() || m_icon->showFrame(icon.cacheKey()))
        return;
    uploadCurrent();
}

void TrayIconWindow::uploadCurrent()
{
    // The size is 0 while the icon is undocked or unmapped, so nothing is drawn until there is a
    // real size.
    const int side = m_icon->iconSize();
    if (m_image.isNull() || side <= 0 || m_icon->showFrame(m_image.cacheKey()))
        return;
    m_icon->addFrame(m_image.cacheKey(), renderFrame(m_image, side, maskColorOver(m_icon->backgroundColor())));
}

void TrayIconWindow::setTitle(const QString& title)
{
    m_title = title;
    // an open tool tip follows the figures; otherwise the text is made when it opens
    if (m_hovered && QToolTip::isVisible())
        QToolTip::showText(m_hoverPos, toolTipText());
}

QString TrayIconWindow::toolTipText() const
{
    const QString figures = m_title.trimmed();
    if (figures.isEmpty() || figures == QLatin1String("..."))
        return QStringLiteral("Zel Vora");
    return QStringLiteral("Zel Vora\n") + figures;
}

QColor TrayIconWindow::maskColorOver(const QColor& background)
{
    // A background of (240, 240, 240) has a lightness of about 0.94 and gets the dark colour; an
    // invalid colour falls through to the light one.
    if (background.isValid() && background.lightnessF() > 0.6)
        return QColor(0x2E, 0x34, 0x40);
    return StatusIconRaster::lightMaskColor();
}

QImage TrayIconWindow::renderFrame(const QIcon& icon, int side, const QColor& maskColor)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    icon.paint(&painter, image.rect(), Qt::AlignCenter);
    if (icon.isMask()) {
        // SourceIn keeps the alpha already drawn and replaces only the colour, so the mask's shape
        // and soft edges stay.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), maskColor);
    }
    // Painting ends before the image is read again. The rim below is side / 22 in whole numbers: 1
    // at 22 pixels, 2 at 48, and still 1 at 16.
    painter.end();
    // a light tray (the dark mask colour): the coloured figures get their dark rim
    if (!icon.isMask() && maskColor.lightnessF() < 0.5)
        return StatusIconRaster::withRim(image, maskColor, std::max(1, side / 22));
    return image;
}
