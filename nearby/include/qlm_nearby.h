/* The nearby module's whole interface: JSON texts in, JSON texts out. */
#ifndef QLM_NEARBY_H
#define QLM_NEARBY_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QLM_NEARBY_EXPORT __attribute__((visibility("default")))
#else
#define QLM_NEARBY_EXPORT
#endif

/* Receives one NUL-terminated UTF-8 JSON text, a reply or an event, on any thread. The text is
   valid only during the call. */
typedef void (*qlm_nearby_callback)(const char *text);

/* Stores the callback (null clears it). Replies and events before a callback exists are lost. */
QLM_NEARBY_EXPORT void qlm_nearby_init(qlm_nearby_callback callback);

/* Opens an address (a settings page) for the module, on any thread; the text is valid only
   during the call. The host decides where and when the opening happens. */
typedef void (*qlm_nearby_opener)(const char *address);

/* Stores the opener (null clears it). Without one the module opens nothing. */
QLM_NEARBY_EXPORT void qlm_nearby_set_opener(qlm_nearby_opener opener);

/* Runs one call, {"id": any, "cmd": string, "args": array}, on the calling thread. Synchronous
   commands have replied through the callback when this returns; the others reply later from
   another thread. */
QLM_NEARBY_EXPORT void qlm_nearby_call(const char *call);

#ifdef __cplusplus
}
#endif

#endif
