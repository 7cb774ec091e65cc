// Instant mixes as Jellyfin 10.10 routes them (by song, album, artist, playlist, music genre or
// any item), answering a query result of songs. Jellyfin picks songs of the item's genres at
// random; the test server takes the songs that share a genre with the item (or with its songs),
// in library order, so tests can name what comes back. Unknown items are 404.
const lower = (s) => String(s ?? "").toLowerCase();

export function addMixRoutes({ route, self, itemOr404, allItems, dto, genreId }) {
  const mixOf = (ctx, item) => {
    const user = self(ctx);
    const songs = allItems().filter((i) => i.Type === "Audio");
    const own = item.Id ? songs.filter((s) => s.Id === item.Id || s.AlbumId === item.Id || s.ParentId === item.Id) : [];
    const genres = new Set([...(item.Genres ?? []), ...own.flatMap((s) => s.Genres ?? [])].map(lower));
    const mix = songs.filter((s) => (s.Genres ?? []).some((g) => genres.has(lower(g))));
    const limit = ctx.q.int("limit") ?? 200;
    return { Items: mix.slice(0, limit).map((s) => dto(s, user.Id, ctx.q.list("fields"))), TotalRecordCount: mix.length, StartIndex: 0 };
  };
  for (const kind of ["Songs", "Albums", "Artists", "Playlists", "Items"]) {
    route("GET", `/${kind}/{itemId}/InstantMix`, (ctx) => mixOf(ctx, itemOr404(ctx.params.itemId)));
  }
  route("GET", "/MusicGenres/InstantMix", (ctx) => {
    const id = lower(ctx.q.get("id"));
    const names = [...new Set(allItems().flatMap((i) => i.Genres ?? []))].filter((g) => lower(genreId(g)) === id);
    return mixOf(ctx, { Genres: names });
  });
}
