// Playlist edits as Jellyfin 10.10 takes them: make one (`POST /Playlists`), add items, remove and
// move entries by their `PlaylistItemId` (an item may be listed twice, each place its own entry),
// update its name (`POST /Playlists/{id}`, the API's UpdatePlaylistDto) and delete it
// (`DELETE /Items/{id}`). Reading the entries is the server's own `GET /Playlists/{id}/Items`.

export function addPlaylistRoutes({ route, self, itemOr404, HttpError, newId, addItem, dropItem, getItem, playlistsFolder }) {
  // Who made each playlist and whether it is public; not part of the item Jellyfin sends. Seeded
  // playlists have no owner here, so anyone may delete them.
  const sharing = new WeakMap();
  // The user a call names in its query or body (only an administrator may name another), else the caller.
  const namedUser = (ctx, asked) => (asked === undefined ? ctx.user : self({ ...ctx, q: { get: () => asked } }));
  const playlistOr404 = (id) => {
    const item = getItem(id);
    if (item?.Type !== "Playlist") throw HttpError.said(404, "Playlist not found");
    item.PlaylistEntries ??= [];
    return item;
  };
  // Ids the server does not know are left out, as Jellyfin does.
  const entriesFor = (ids) => ids.map(getItem).filter(Boolean).map((item) => ({ ItemId: item.Id, PlaylistItemId: newId() }));

  // The body (CreatePlaylistDto) is the API's way; the query parameters are its older one and win.
  route("POST", "/Playlists", (ctx) => {
    const body = ctx.json() ?? {};
    const q = ctx.q;
    const name = q.get("name") ?? body.Name;
    // Jellyfin makes a file name of the name without looking, and a missing one fails there.
    if (typeof name !== "string") throw new HttpError(500);
    const ids = q.list("ids").length ? q.list("ids") : (body.Ids ?? []);
    const user = namedUser(ctx, q.get("userId") ?? body.UserId ?? undefined);
    const entries = entriesFor(ids);
    const mediaType = q.get("mediaType") ?? body.MediaType ?? getItem(entries[0]?.ItemId)?.MediaType ?? "Unknown";
    const playlist = addItem({
      Type: "Playlist",
      Name: name,
      MediaType: mediaType,
      ParentId: playlistsFolder()?.Id,
      PlaylistEntries: entries,
    });
    sharing.set(playlist, { owner: user.Id, open: body.IsPublic === true });
    return { Id: playlist.Id };
  });
  route("POST", "/Playlists/{playlistId}", (ctx) => {
    const playlist = playlistOr404(ctx.params.playlistId);
    const body = ctx.json() ?? {};
    if (typeof body.Name === "string") playlist.Name = playlist.SortName = body.Name;
    if (Array.isArray(body.Ids)) playlist.PlaylistEntries = entriesFor(body.Ids);
    if (typeof body.IsPublic === "boolean") sharing.set(playlist, { ...sharing.get(playlist), open: body.IsPublic });
    return null;
  });
  route("POST", "/Playlists/{playlistId}/Items", (ctx) => {
    const playlist = playlistOr404(ctx.params.playlistId);
    const added = entriesFor(ctx.q.list("ids"));
    const at = ctx.q.int("position");
    const entries = playlist.PlaylistEntries;
    entries.splice(at === undefined ? entries.length : Math.min(Math.max(at, 0), entries.length), 0, ...added);
    return null;
  });
  route("DELETE", "/Playlists/{playlistId}/Items", (ctx) => {
    const playlist = playlistOr404(ctx.params.playlistId);
    const gone = new Set(ctx.q.list("entryIds"));
    playlist.PlaylistEntries = playlist.PlaylistEntries.filter((e) => !gone.has(e.PlaylistItemId));
    return null;
  });
  // The entry is taken out and put back at the new index (the end when past it).
  route("POST", "/Playlists/{playlistId}/Items/{entryId}/Move/{newIndex}", (ctx) => {
    const playlist = playlistOr404(ctx.params.playlistId);
    const index = Number(ctx.params.newIndex);
    if (!Number.isInteger(index) || index < 0) throw HttpError.invalid({ newIndex: [`The value '${ctx.params.newIndex}' is not valid.`] });
    const entries = playlist.PlaylistEntries;
    const from = entries.findIndex((e) => e.PlaylistItemId === ctx.params.entryId);
    // Jellyfin fails on an entry the playlist lacks while it writes its warning of it.
    if (from < 0) throw new HttpError(500);
    const [entry] = entries.splice(from, 1);
    entries.splice(Math.min(index, entries.length), 0, entry);
    return null;
  });
  // Deleting needs the right to: an administrator, or the owner of a playlist.
  route("DELETE", "/Items/{itemId}", (ctx) => {
    const item = itemOr404(ctx.params.itemId);
    const owner = item.Type === "Playlist" && [undefined, ctx.user.Id].includes(sharing.get(item)?.owner);
    if (!owner && !ctx.user.Policy.IsAdministrator) throw new HttpError(403);
    dropItem(item);
    return null;
  });
}
