/*
 * Opens libmpv at run time and fills a table of function pointers from it: a caller gets the
 * complete table or null. The work is done once, and later calls of load() return the same result.
 */
#include "Stream/MpvLibrary.h"

#include <dlfcn.h>

#include <optional>

namespace {

template <typename Function>
bool lookUp(void* library, const char* name, Function& function)
{
    // The cast takes its type from the field passed in, so the compiler cannot notice a symbol
    // name paired with the wrong field.
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

std::optional<MpvLibrary> loadTable()
{
    // Never unloaded: mpv's threads may outlive any one player.
    void* library = dlopen(VISTREL_LIBMPV, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return std::nullopt;
    MpvLibrary mpv;
    // The chain stops at the first missing symbol, and the half-filled table is then dropped. A
    // field added to MpvLibrary needs its lookUp() here, or it stays null in a table that counts
    // as complete.
    const bool complete =
        lookUp(library, "mpv_create", mpv.create) && lookUp(library, "mpv_initialize", mpv.initialize) &&
        lookUp(library, "mpv_terminate_destroy", mpv.terminateDestroy) &&
        lookUp(library, "mpv_set_option", mpv.setOption) &&
        lookUp(library, "mpv_set_option_string", mpv.setOptionString) &&
        lookUp(library, "mpv_set_property_async", mpv.setPropertyAsync) &&
        lookUp(library, "mpv_get_property", mpv.getProperty) &&
        lookUp(library, "mpv_observe_property", mpv.observeProperty) &&
        lookUp(library, "mpv_request_log_messages", mpv.requestLogMessages) &&
        lookUp(library, "mpv_command_async", mpv.commandAsync) &&
        lookUp(library, "mpv_wait_event", mpv.waitEvent) &&
        lookUp(library, "mpv_set_wakeup_callback", mpv.setWakeupCallback) &&
        lookUp(library, "mpv_render_context_create", mpv.renderContextCreate) &&
        lookUp(library, "mpv_render_context_set_update_callback", mpv.renderContextSetUpdateCallback) &&
        lookUp(library, "mpv_render_context_update", mpv.renderContextUpdate) &&
        lookUp(library, "mpv_render_context_render", mpv.renderContextRender) &&
        lookUp(library, "mpv_render_context_free", mpv.renderContextFree);
    if (!complete)
        return std::nullopt;
    return mpv;
}

} // namespace

const MpvLibrary* MpvLibrary::load()
{
    // C++ runs this initialisation once, even when several threads arrive together. A failure is
    // kept too: after one nullopt, loading is not tried again.
    static const std::optional<MpvLibrary> table = loadTable();
    return table ? &*table : nullptr;
}
