// The libetpan functions ImapConnection calls, each forwarding to the library opened on first use.
#include "store/imap/EtpanLibrary.h"

#include "platform/LazyLibrary.h"

#include <libetpan/libetpan.h>

// Macros and inline functions of the headers (clist_begin, carray_get, ...) need no library and are not listed.
// clang-format off
#define VELMORA_ETPAN_FUNCTIONS(X) \
    X(mailimap*, mailimap_new, (size_t rate, progress_function* progress), (rate, progress)) \
    X(void, mailimap_free, (mailimap* session), (session)) \
    X(void, mailimap_set_timeout, (mailimap* session, time_t timeout), (session, timeout)) \
    X(int, mailimap_socket_connect, (mailimap* session, const char* server, uint16_t port), (session, server, port)) \
    X(int, mailimap_ssl_connect_with_callback, \
      (mailimap* session, const char* server, uint16_t port, \
       void (*callback)(struct mailstream_ssl_context* context, void* data), void* data), \
      (session, server, port, callback, data)) \
    X(int, mailimap_socket_starttls_with_callback, \
      (mailimap* session, void (*callback)(struct mailstream_ssl_context* context, void* data), void* data), \
      (session, callback, data)) \
    X(int, mailstream_ssl_set_server_name, (struct mailstream_ssl_context* context, char* hostname), \
      (context, hostname)) \
    X(carray*, mailstream_get_certificate_chain, (mailstream* stream), (stream)) \
    X(void, mailstream_certificate_chain_free, (carray* chain), (chain)) \
    X(int, mailimap_login, (mailimap* session, const char* user, const char* password), (session, user, password)) \
    X(int, mailimap_logout, (mailimap* session), (session)) \
    X(int, mailimap_capability, (mailimap* session, struct mailimap_capability_data** result), (session, result)) \
    X(void, mailimap_capability_data_free, (struct mailimap_capability_data* data), (data)) \
    X(int, mailimap_has_extension, (mailimap* session, const char* name), (session, name)) \
    X(int, mailimap_list, (mailimap* session, const char* reference, const char* pattern, clist** result), \
      (session, reference, pattern, result)) \
    X(void, mailimap_list_result_free, (clist* list), (list)) \
    X(int, mailimap_examine, (mailimap* session, const char* mailbox), (session, mailbox)) \
    X(int, mailimap_select, (mailimap* session, const char* mailbox), (session, mailbox)) \
    X(int, mailimap_create, (mailimap* session, const char* mailbox), (session, mailbox)) \
    X(struct mailimap_set*, mailimap_set_new_empty, (void), ()) \
    X(struct mailimap_set*, mailimap_set_new_interval, (uint32_t first, uint32_t last), (first, last)) \
    X(int, mailimap_set_add_interval, (struct mailimap_set* set, uint32_t first, uint32_t last), (set, first, last)) \
    X(void, mailimap_set_free, (struct mailimap_set* set), (set)) \
    X(struct mailimap_fetch_type*, mailimap_fetch_type_new_fetch_att_list_empty, (void), ()) \
    X(int, mailimap_fetch_type_new_fetch_att_list_add, \
      (struct mailimap_fetch_type* type, struct mailimap_fetch_att* attribute), (type, attribute)) \
    X(void, mailimap_fetch_type_free, (struct mailimap_fetch_type* type), (type)) \
    X(struct mailimap_fetch_att*, mailimap_fetch_att_new_uid, (void), ()) \
    X(struct mailimap_fetch_att*, mailimap_fetch_att_new_rfc822_size, (void), ()) \
    X(struct mailimap_fetch_att*, mailimap_fetch_att_new_internaldate, (void), ()) \
    X(struct mailimap_fetch_att*, mailimap_fetch_att_new_flags, (void), ()) \
    X(struct mailimap_fetch_att*, mailimap_fetch_att_new_body_peek_section, (struct mailimap_section* section), \
      (section)) \
    X(struct mailimap_section*, mailimap_section_new, (struct mailimap_section_spec* spec), (spec)) \
    X(struct mailimap_section*, mailimap_section_new_header, (void), ()) \
    X(int, mailimap_uid_fetch, \
      (mailimap* session, struct mailimap_set* set, struct mailimap_fetch_type* type, clist** result), \
      (session, set, type, result)) \
    X(void, mailimap_fetch_list_free, (clist* list), (list)) \
    X(struct mailimap_flag_list*, mailimap_flag_list_new_empty, (void), ()) \
    X(int, mailimap_flag_list_add, (struct mailimap_flag_list* list, struct mailimap_flag* flag), (list, flag)) \
    X(struct mailimap_flag*, mailimap_flag_new_answered, (void), ()) \
    X(struct mailimap_flag*, mailimap_flag_new_flagged, (void), ()) \
    X(struct mailimap_flag*, mailimap_flag_new_seen, (void), ()) \
    X(struct mailimap_flag*, mailimap_flag_new_draft, (void), ()) \
    X(struct mailimap_flag*, mailimap_flag_new_deleted, (void), ()) \
    X(struct mailimap_store_att_flags*, mailimap_store_att_flags_new_add_flags_silent, \
      (struct mailimap_flag_list* flags), (flags)) \
    X(struct mailimap_store_att_flags*, mailimap_store_att_flags_new_remove_flags_silent, \
      (struct mailimap_flag_list* flags), (flags)) \
    X(void, mailimap_store_att_flags_free, (struct mailimap_store_att_flags* flags), (flags)) \
    X(int, mailimap_uid_store, \
      (mailimap* session, struct mailimap_set* set, struct mailimap_store_att_flags* flags), (session, set, flags)) \
    X(int, mailimap_uid_expunge, (mailimap* session, struct mailimap_set* set), (session, set)) \
    X(int, mailimap_uid_move, (mailimap* session, struct mailimap_set* set, const char* mailbox), \
      (session, set, mailbox)) \
    X(int, mailimap_uid_copy, (mailimap* session, struct mailimap_set* set, const char* mailbox), \
      (session, set, mailbox))
// clang-format on

namespace {

// Built from the same VELMORA_ETPAN_FUNCTIONS list that load resolves and the extern "C" block
// forwards, so one entry in that list feeds all three.
struct Functions
{
    VELMORA_ETPAN_FUNCTIONS(VELMORA_SHIM_POINTER)
};

// The outcome of the single load attempt, which loadedOnce keeps for the life of the process.
struct Loaded
{
    Functions functions; // all set, or none
    std::string error;
};

// Opens the library, then looks up mailstream_debug and every listed function. The library object
// is a function-local static, so it outlives this call and still backs the pointers taken from it.
Loaded load()
{
    static velmora::LazyLibrary library(VELMORA_LIBETPAN_SONAME);
    Loaded loaded;
    // A library that cannot be opened returns with the opener's error text and an untouched
    // function table.
    if (!library.open()) {
        loaded.error = library.error();
        return loaded;
    }
    // Lookups land in a local table that is copied into the result only after the debug switch is
    // off, so a returned table is never half-filled.
    Functions table;
    std::string& error = loaded.error;
    // mailstream_debug is a variable of the library, not a function, so it is resolved as a
    // pointer to int and written through.
    int* debug = nullptr;
    // Every listed lookup is expanded into this condition after the debug one; a failure returns
    // with the text left in `error` and no functions copied.
    if (!(library.resolve(debug, "mailstream_debug", error) VELMORA_ETPAN_FUNCTIONS(VELMORA_SHIM_RESOLVE))) {
        return loaded;
    }
    // Off whatever the library's default: the protocol trace would carry the password.
    *debug = 0;
    loaded.functions = table;
    return loaded;
}

// A function-local static, so load runs once, on the first call from either etpanLoadError or
// loadedFunctions. C++ makes that first initialisation safe against concurrent callers, and a
// failed load is kept, never retried.
const Loaded& loadedOnce()
{
    static const Loaded loaded = load();
    return loaded;
}

const Functions& loadedFunctions()
{
    return loadedOnce().functions;
}

} // namespace

namespace velmora {

// Triggers the load if nothing has done so yet.
const std::string& etpanLoadError()
{
    return loadedOnce().error;
}

} // namespace velmora

extern "C" {
// Expanded with C linkage, the list defines functions under the names libetpan's header declares,
// so callers such as ImapConnection reach these definitions instead of the library directly.
VELMORA_ETPAN_FUNCTIONS(VELMORA_SHIM_FORWARD)
}
