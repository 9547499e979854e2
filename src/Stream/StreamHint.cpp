#include "Stream/StreamHint.h"

StreamHint StreamHint::webPage()
{
    return {QStringLiteral("This address sends a web page, not a video stream."), std::nullopt};
}

StreamHint StreamHint::singlePictures()
{
    return {QStringLiteral("This address sends single pictures: choose the Snapshot kind."),
            SourceKind::Snapshot};
}

StreamHint StreamHint::refused()
{
    return {QStringLiteral("Nothing answers on this port: check the port in the address, and that the "
                           "camera's stream is switched on."),
            std::nullopt};
}

StreamHint StreamHint::notFound()
{
    return {QStringLiteral("The camera has no stream at this path: check the part of the address after the "
                           "host and port."),
            std::nullopt};
}

StreamHint StreamHint::unauthorised()
{
    return {
        QStringLiteral("The camera refused the login: check the user name and password (in the address, as "
                       "rtsp://user:password@host/…) or the token."),
        std::nullopt};
}

StreamHint StreamHint::timedOut()
{
    return {
        QStringLiteral("The camera did not answer in time: check that it is on and that this computer can "
                       "reach it."),
        std::nullopt};
}

StreamHint StreamHint::unknownHost()
{
    return {QStringLiteral("This host name is not known here: check its spelling, or use the camera's IP "
                           "address."),
            std::nullopt};
}
