// The processes the panel never offers to close: the macOS names and, role for role, the names
// the same programs have on a Linux desktop. Rows are named by their desktop entry's untranslated
// Name, else by the file name of the executable, so both forms are listed.
//
// Every Linux name was checked against the Debian 12 package named beside it: an executable the
// package installs, or the Name= of a desktop entry it ships in /usr/share/applications.
//
// role                  macOS                        Linux name (Debian package)
// display server        WindowServer                 Xorg (xserver-xorg-core), Xwayland (xwayland)
// kernel                kernel_task                  kthreadd (the kernel's thread of threads)
// service manager       launchd                      systemd (systemd; also the user manager)
// file manager          Finder                       Files (nautilus, nemo), nautilus (nautilus),
//                                                    Dolphin, dolphin (dolphin),
//                                                    Thunar File Manager, thunar, Thunar (thunar),
//                                                    File Manager PCManFM, pcmanfm (pcmanfm),
//                                                    PCManFM-Qt File Manager, pcmanfm-qt (pcmanfm-qt),
//                                                    Caja, caja (caja), Nemo, nemo (nemo)
// dock and panels       Dock                         xfce4-panel (xfce4-panel), lxqt-panel (lxqt-panel),
//                                                    lxpanel (lxpanel), mate-panel (mate-panel),
//                                                    budgie-panel, Budgie Panel (budgie-core),
//                                                    plank, Plank (plank)
// desktop shell and     ControlCenter,               gnome-shell, GNOME Shell (gnome-shell),
// window manager        SystemUIServer               plasmashell, Plasma Desktop Workspace
//                                                    (plasma-workspace), cinnamon (cinnamon),
//                                                    xfdesktop (xfdesktop4), kwin_x11 (kwin-x11),
//                                                    kwin_wayland (kwin-wayland), xfwm4 (xfwm4),
//                                                    openbox (openbox)
// login and session     loginwindow                  gdm3, gdm-session-worker, gdm-x-session,
//                                                    gdm-wayland-session (gdm3), lightdm (lightdm),
//                                                    sddm, sddm-greeter (sddm),
//                                                    gnome-session-binary (gnome-session-bin),
//                                                    ksmserver (plasma-workspace),
//                                                    xfce4-session (xfce4-session),
//                                                    lxqt-session (lxqt-session), lxsession (lxsession),
//                                                    mate-session (mate-session-manager),
//                                                    cinnamon-session (cinnamon-session)
// sound server          coreaudiod                   pipewire (pipewire-bin), pipewire-pulse
//                                                    (pipewire-pulse), wireplumber (wireplumber),
//                                                    pulseaudio (pulseaudio)
// desktop indexer       mds_stores, mds              tracker-miner-fs-3 (tracker-miner-fs),
//                                                    tracker-extract-3 (tracker-extract),
//                                                    baloo_file, baloo_file_extractor (baloo-kf5)
// system statistics     sysmond                      none: the kernel serves them through /proc
// this product          Zel Vora, Zel Vora Menu,     the same four: the Names of our two desktop
//                       ZelVora, ZelVoraMenu         entries and our two executables
// code editor           Antigravity, Antigravity IDE the same names
// terminal              Terminal, Warp, iTerm2       Terminal (GNOME Terminal's Name), gnome-terminal-server
//                                                    (gnome-terminal), Konsole, konsole (konsole),
//                                                    Xfce Terminal, xfce4-terminal (xfce4-terminal),
//                                                    MATE Terminal, mate-terminal (mate-terminal),
//                                                    LXTerminal, lxterminal (lxterminal),
//                                                    QTerminal, qterminal (qterminal),
//                                                    Console, kgx (gnome-console), Tilix, tilix (tilix),
//                                                    Terminator, terminator (terminator),
//                                                    XTerm, UXTerm, xterm (xterm)
// menu bar organiser    Bartender                    none: panels keep their own order
#include "TelemetryStore.h"

const QSet<QString> PROTECTED_APPS = {
    // macOS
    QStringLiteral("WindowServer"),
    QStringLiteral("kernel_task"),
    QStringLiteral("launchd"),
    QStringLiteral("Finder"),
    QStringLiteral("Dock"),
    QStringLiteral("ControlCenter"),
    QStringLiteral("SystemUIServer"),
    QStringLiteral("loginwindow"),
    QStringLiteral("coreaudiod"),
    QStringLiteral("mds_stores"),
    QStringLiteral("mds"),
    QStringLiteral("sysmond"),
    QStringLiteral("Zel Vora"),
    QStringLiteral("Zel Vora Menu"),
    QStringLiteral("ZelVora"),
    QStringLiteral("ZelVoraMenu"),
    QStringLiteral("Antigravity"),
    QStringLiteral("Antigravity IDE"),
    QStringLiteral("Terminal"),
    QStringLiteral("Warp"),
    QStringLiteral("iTerm2"),
    QStringLiteral("Bartender"),

    // display servers
    QStringLiteral("Xorg"),
    QStringLiteral("Xwayland"),
    // kernel and service manager
    QStringLiteral("kthreadd"),
    QStringLiteral("systemd"),
    // file managers
    QStringLiteral("Files"),
    QStringLiteral("nautilus"),
    QStringLiteral("Dolphin"),
    QStringLiteral("dolphin"),
    QStringLiteral("Thunar File Manager"),
    QStringLiteral("thunar"),
    QStringLiteral("Thunar"),
    QStringLiteral("File Manager PCManFM"),
    QStringLiteral("pcmanfm"),
    QStringLiteral("PCManFM-Qt File Manager"),
    QStringLiteral("pcmanfm-qt"),
    QStringLiteral("Caja"),
    QStringLiteral("caja"),
    QStringLiteral("Nemo"),
    QStringLiteral("nemo"),
    // docks and panels
    QStringLiteral("xfce4-panel"),
    QStringLiteral("lxqt-panel"),
    QStringLiteral("lxpanel"),
    QStringLiteral("mate-panel"),
    QStringLiteral("budgie-panel"),
    QStringLiteral("Budgie Panel"),
    QStringLiteral("plank"),
    QStringLiteral("Plank"),
    // desktop shells and window managers
    QStringLiteral("gnome-shell"),
    QStringLiteral("GNOME Shell"),
    QStringLiteral("plasmashell"),
    QStringLiteral("Plasma Desktop Workspace"),
    QStringLiteral("cinnamon"),
    QStringLiteral("xfdesktop"),
    QStringLiteral("kwin_x11"),
    QStringLiteral("kwin_wayland"),
    QStringLiteral("xfwm4"),
    QStringLiteral("openbox"),
    // display managers and session managers
    QStringLiteral("gdm3"),
    QStringLiteral("gdm-session-worker"),
    QStringLiteral("gdm-x-session"),
    QStringLiteral("gdm-wayland-session"),
    QStringLiteral("lightdm"),
    QStringLiteral("sddm"),
    QStringLiteral("sddm-greeter"),
    QStringLiteral("gnome-session-binary"),
    QStringLiteral("ksmserver"),
    QStringLiteral("xfce4-session"),
    QStringLiteral("lxqt-session"),
    QStringLiteral("lxsession"),
    QStringLiteral("mate-session"),
    QStringLiteral("cinnamon-session"),
    // sound servers
    QStringLiteral("pipewire"),
    QStringLiteral("pipewire-pulse"),
    QStringLiteral("wireplumber"),
    QStringLiteral("pulseaudio"),
    // desktop indexers
    QStringLiteral("tracker-miner-fs-3"),
    QStringLiteral("tracker-extract-3"),
    QStringLiteral("baloo_file"),
    QStringLiteral("baloo_file_extractor"),
    // terminals ("Terminal" above is GNOME Terminal's Name)
    QStringLiteral("gnome-terminal-server"),
    QStringLiteral("Konsole"),
    QStringLiteral("konsole"),
    QStringLiteral("Xfce Terminal"),
    QStringLiteral("xfce4-terminal"),
    QStringLiteral("MATE Terminal"),
    QStringLiteral("mate-terminal"),
    QStringLiteral("LXTerminal"),
    QStringLiteral("lxterminal"),
    QStringLiteral("QTerminal"),
    QStringLiteral("qterminal"),
    QStringLiteral("Console"),
    QStringLiteral("kgx"),
    QStringLiteral("Tilix"),
    QStringLiteral("tilix"),
    QStringLiteral("Terminator"),
    QStringLiteral("terminator"),
    QStringLiteral("XTerm"),
    QStringLiteral("UXTerm"),
    QStringLiteral("xterm"),
};
