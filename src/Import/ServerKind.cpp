#include "Import/ServerKind.h"

const QList<ServerKind>& ServerKinds::allCases()
{
    static const QList<ServerKind> all{ServerKind::Moonraker, ServerKind::Go2rtc, ServerKind::Frigate,
                                       ServerKind::HomeAssistant};
    return all;
}

QString ServerKinds::name(ServerKind kind)
{
    switch (kind) {
    case ServerKind::HomeAssistant: return QStringLiteral("homeassistant");
    case ServerKind::Go2rtc: return QStringLiteral("go2rtc");
    case ServerKind::Frigate: return QStringLiteral("frigate");
    case ServerKind::Moonraker: return QStringLiteral("moonraker");
    }
    return {};
}

std::optional<ServerKind> ServerKinds::fromName(const QString& name)
{
    for (ServerKind kind : allCases())
        if (ServerKinds::name(kind) == name)
            return kind;
    return std::nullopt;
}

QString ServerKinds::label(ServerKind kind)
{
    switch (kind) {
    case ServerKind::HomeAssistant: return QStringLiteral("Home Assistant");
    case ServerKind::Go2rtc: return QStringLiteral("go2rtc");
    case ServerKind::Frigate: return QStringLiteral("Frigate");
    case ServerKind::Moonraker: return QStringLiteral("Moonraker");
    }
    return {};
}

QString ServerKinds::nameChoices() { return QStringLiteral("homeassistant, go2rtc, frigate or moonraker"); }
