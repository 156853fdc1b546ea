#include "ThemeIconEngine.h"

#include "IconThemeRenderer.h"

#include <QPainter>
#include <QPixmap>

namespace {

// how strongly a disabled icon is faded
constexpr double disabledOpacity = 0.45;

} // namespace

ThemeIconEngine::ThemeIconEngine(WidgetTheme theme, double phase, bool colored, int cpuTier)
    : m_theme(theme)
    , m_phase(phase)
    , m_colored(colored)
    , m_cpuTier(cpuTier)
{
}

void ThemeIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State)
{
    if (!painter || !painter->isActive())
        return;
    painter->save();
    if (mode == QIcon::Disabled)
        painter->setOpacity(painter->opacity() * disabledOpacity);
    IconThemeRenderer::renderSingle(painter, rect, m_theme, m_phase, m_colored, m_cpuTier);
    painter->restore();
}

QSize ThemeIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State)
{
    // a vector figure fits any box; report the part of it the figure fills
    if (size.isEmpty())
        return {};
    return IconThemeRenderer::iconSize.scaled(size, Qt::KeepAspectRatio);
}

QPixmap ThemeIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    // the requested size is in device pixels; QIcon sets the pixel ratio on the result
    if (size.isEmpty())
        return {};
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    painter.end();
    return pixmap;
}

QList<QSize> ThemeIconEngine::availableSizes(QIcon::Mode, QIcon::State)
{
    return { IconThemeRenderer::iconSize };
}

QString ThemeIconEngine::key() const
{
    return QStringLiteral("ZelVoraThemeIcon");
}

QIconEngine* ThemeIconEngine::clone() const
{
    return new ThemeIconEngine(*this);
}

bool ThemeIconEngine::isNull()
{
    return false;
}
