// A library as a household's server holds it: films with posters, genres, years and ratings;
// two series, one finished over two seasons and one still running; music with artists, albums
// and songs; a playlist, a collection and a live TV view; and the signed-in user's history
// (watched, half watched, favourites) that the client's own calls then change. Ids are fixed
// so tests can name them; `mediaLibrary({ extraMovies })` adds plain films for paging.
const MIN = 60 * 10_000_000;

const hex = (prefix, n) => prefix + String(n).padStart(32 - prefix.length, "0");

export const mediaIds = {
  anna: "a1000000000000000000000000000001",
  ben: "a1000000000000000000000000000002",
  movies: "f1000000000000000000000000000001",
  shows: "f1000000000000000000000000000002",
  music: "f1000000000000000000000000000003",
  playlists: "f1000000000000000000000000000004",
  collections: "f1000000000000000000000000000005",
  livetv: "f1000000000000000000000000000006",
  movie: (n) => hex("11", n),
  northern: "21000000000000000000000000000001",
  northernS1: "21000000000000000000000000000011",
  northernS2: "21000000000000000000000000000012",
  episode: (season, n) => hex(`21${season}`, n),
  harbour: "22000000000000000000000000000001",
  harbourS1: "22000000000000000000000000000011",
  harbourEpisode: (n) => hex("221", n),
  artist: (n) => hex("31", n),
  album: (n) => hex("32", n),
  track: (album, n) => hex(`33${album}`, n),
  playlist: "41000000000000000000000000000001",
  boxSet: "42000000000000000000000000000001",
};
const ids = mediaIds;

const FILMS = [
  ["Arrival at Dawn", 2016, ["Drama", "Science Fiction"], 116, 7.9],
  ["Brass Harbour", 2009, ["Crime", "Drama"], 104, 6.8],
  ["Copper Sky", 2021, ["Adventure"], 131, 7.2],
  ["Dune Walkers", 1998, ["Adventure", "Science Fiction"], 142, 6.1],
  ["Evening Tide", 2016, ["Drama", "Romance"], 97, 7.4],
  ["Foxglove", 2012, ["Comedy"], 88, 6.5],
  ["Glass Orchard", 2021, ["Drama"], 109, 8.1],
  ["Hollow Pines", 2003, ["Horror"], 92, 5.9],
];

function films(extra) {
  const items = FILMS.map(([name, year, genres, minutes, rating], i) => ({
    Id: ids.movie(i + 1),
    Name: name,
    Type: "Movie",
    ParentId: ids.movies,
    ProductionYear: year,
    PremiereDate: `${year}-0${(i % 9) + 1}-15T00:00:00.0000000Z`,
    Genres: genres,
    CommunityRating: rating,
    OfficialRating: i % 2 ? "PG-13" : "R",
    RunTimeTicks: minutes * MIN,
    Overview: `${name}, a film of ${year}.`,
    // The last film has no artwork at all: the client draws its own.
    ...(i === FILMS.length - 1
      ? {}
      : {
          ImageTags: { Primary: `poster-${i + 1}` },
          BackdropImageTags: [`backdrop-${i + 1}`],
          PrimaryImageAspectRatio: 2 / 3,
        }),
  }));
  for (let n = 1; n <= extra; n++) {
    items.push({
      Id: ids.movie(100 + n),
      Name: `Reel ${String(n).padStart(3, "0")}`,
      Type: "Movie",
      ParentId: ids.movies,
      ProductionYear: 1980 + (n % 40),
      Genres: [n % 2 ? "Drama" : "Comedy"],
      RunTimeTicks: (80 + (n % 50)) * MIN,
      ImageTags: { Primary: `reel-${n}` },
      PrimaryImageAspectRatio: 2 / 3,
    });
  }
  return items;
}

function series() {
  const northern = {
    Id: ids.northern, Name: "Northern Lights", Type: "Series", ParentId: ids.shows,
    ProductionYear: 2018, EndDate: "2020-11-30T00:00:00.0000000Z", Status: "Ended",
    Genres: ["Drama", "Mystery"], ImageTags: { Primary: "nl-poster", Thumb: "nl-thumb" },
    BackdropImageTags: ["nl-backdrop"], PrimaryImageAspectRatio: 2 / 3, Overview: "A town at the edge of the map.",
  };
  const harbour = {
    Id: ids.harbour, Name: "Harbour Watch", Type: "Series", ParentId: ids.shows,
    ProductionYear: 2023, Status: "Continuing", Genres: ["Crime"],
    ImageTags: { Primary: "hw-poster" }, PrimaryImageAspectRatio: 2 / 3,
  };
  const seasons = [
    { Id: ids.northernS1, Name: "Season 1", Type: "Season", SeriesId: ids.northern, SeriesName: northern.Name, IndexNumber: 1, ImageTags: { Primary: "nl-s1" } },
    { Id: ids.northernS2, Name: "Season 2", Type: "Season", SeriesId: ids.northern, SeriesName: northern.Name, IndexNumber: 2 },
    { Id: ids.harbourS1, Name: "Season 1", Type: "Season", SeriesId: ids.harbour, SeriesName: harbour.Name, IndexNumber: 1 },
  ];
  const episode = (show, seasonId, season, n, name, extra = {}) => ({
    Id: show === northern ? ids.episode(season, n) : ids.harbourEpisode(n),
    Name: name, Type: "Episode", SeriesId: show.Id, SeriesName: show.Name, SeasonId: seasonId,
    SeasonName: `Season ${season}`, ParentIndexNumber: season, IndexNumber: n, RunTimeTicks: 44 * MIN,
    SeriesPrimaryImageTag: show.ImageTags.Primary, Overview: `${show.Name}, season ${season}, episode ${n}.`,
    ...extra,
  });
  const thumb = (tag) => ({ ImageTags: { Primary: tag }, PrimaryImageAspectRatio: 16 / 9 });
  const episodes = [
    episode(northern, ids.northernS1, 1, 1, "First Frost", thumb("nl-101")),
    episode(northern, ids.northernS1, 1, 2, "The Long Night", thumb("nl-102")),
    episode(northern, ids.northernS1, 1, 3, "Thaw", thumb("nl-103")),
    episode(northern, ids.northernS2, 2, 1, "Return of the Light", { ParentThumbItemId: ids.northern, ParentThumbImageTag: "nl-thumb" }),
    episode(northern, ids.northernS2, 2, 2, "Aurora"),
    episode(harbour, ids.harbourS1, 1, 1, "Low Water", thumb("hw-101")),
    episode(harbour, ids.harbourS1, 1, 2, "High Water", thumb("hw-102")),
  ];
  return [northern, harbour, ...seasons, ...episodes];
}

const ARTISTS = [
  { Id: ids.artist(1), Name: "Marrow & Pine" },
  { Id: ids.artist(2), Name: "Juniper Choir" },
];
const ALBUMS = [
  [1, "Field Recordings", 2019, ARTISTS[0], ["Folk"], ["Rain Song", "Low Fields", "Wire Fence"]],
  [2, "Night Ferry", 2022, ARTISTS[0], ["Folk", "Ambient"], ["Departure", "Open Water"]],
  [3, "Hymns for Nobody", 2015, ARTISTS[1], ["Choral"], ["Opening Hymn", "Second Verse"]],
];

function music() {
  const items = ARTISTS.map((a) => ({ ...a, Type: "MusicArtist", ParentId: ids.music, ImageTags: { Primary: `artist-${a.Id.slice(-1)}` } }));
  for (const [n, name, year, artist, genres, tracks] of ALBUMS) {
    items.push({
      Id: ids.album(n), Name: name, Type: "MusicAlbum", ParentId: ids.music, ProductionYear: year,
      AlbumArtist: artist.Name, AlbumArtists: [artist], ArtistItems: [artist], Artists: [artist.Name],
      Genres: genres, ImageTags: n === 3 ? {} : { Primary: `album-${n}` }, PrimaryImageAspectRatio: 1,
    });
    tracks.forEach((title, i) => {
      items.push({
        Id: ids.track(n, i + 1), Name: title, Type: "Audio", AlbumId: ids.album(n), Album: name,
        AlbumArtist: artist.Name, AlbumArtists: [artist], ArtistItems: [artist], Artists: [artist.Name],
        AlbumPrimaryImageTag: n === 3 ? undefined : `album-${n}`, IndexNumber: i + 1, ParentIndexNumber: 1,
        Genres: genres, RunTimeTicks: (3 * 60 + 10 * i) * 10_000_000, ProductionYear: year,
      });
    });
  }
  return items;
}

export const LIBRARIES = {
  movies: { Id: ids.movies, Name: "Movies", CollectionType: "movies", ImageTags: { Primary: "lib-movies" }, PrimaryImageAspectRatio: 16 / 9 },
  shows: { Id: ids.shows, Name: "Shows", CollectionType: "tvshows", ImageTags: { Primary: "lib-shows" }, PrimaryImageAspectRatio: 16 / 9 },
  music: { Id: ids.music, Name: "Music", CollectionType: "music", ImageTags: { Primary: "lib-music" }, PrimaryImageAspectRatio: 16 / 9 },
  playlists: { Id: ids.playlists, Name: "Playlists", CollectionType: "playlists" },
  collections: { Id: ids.collections, Name: "Collections", CollectionType: "boxsets" },
  livetv: { Id: ids.livetv, Name: "Live TV", Type: "UserView", CollectionType: "livetv" },
};

const USERS = [
  { Id: ids.anna, Name: "anna", Password: "hunter2", IsAdministrator: true, PrimaryImageTag: "anna-face" },
  { Id: ids.ben, Name: "ben", Password: "" },
];

function playlistAndBoxSet() {
  return [
    {
      Id: ids.playlist, Name: "Sunday Morning", Type: "Playlist", MediaType: "Audio", ParentId: ids.playlists,
      ImageTags: { Primary: "pl-1" }, PlaylistEntries: [ids.track(1, 1), ids.track(3, 1), ids.track(2, 2)],
    },
    {
      Id: ids.boxSet, Name: "Sea Stories", Type: "BoxSet", ParentId: ids.collections, ProductionYear: 2009,
      ImageTags: { Primary: "bs-1" }, PrimaryImageAspectRatio: 2 / 3,
    },
  ];
}

/** anna's history: one film and one episode half watched, the first episode watched, a song begun. */
function history() {
  return [
    { User: "anna", ItemId: ids.movie(3), PlaybackPositionTicks: 40 * MIN, LastPlayedDate: "2024-06-03T20:00:00.000Z" },
    { User: "anna", ItemId: ids.movie(1), Played: true, PlayCount: 1, IsFavorite: true, LastPlayedDate: "2024-05-20T20:00:00.000Z" },
    { User: "anna", ItemId: ids.movie(7), IsFavorite: true },
    { User: "anna", ItemId: ids.episode(1, 1), Played: true, PlayCount: 1, LastPlayedDate: "2024-06-01T20:00:00.000Z" },
    { User: "anna", ItemId: ids.episode(1, 2), PlaybackPositionTicks: 11 * MIN, LastPlayedDate: "2024-06-02T20:00:00.000Z" },
    { User: "anna", ItemId: ids.harbourEpisode(1), Played: true, PlayCount: 1, LastPlayedDate: "2024-05-30T20:00:00.000Z" },
    { User: "anna", ItemId: ids.track(2, 1), PlaybackPositionTicks: 60 * 10_000_000, LastPlayedDate: "2024-06-04T08:00:00.000Z" },
  ];
}

/** The whole household library; `extraMovies` plain films more in Movies (for paging). */
export function mediaLibrary({ extraMovies = 0 } = {}) {
  return {
    users: USERS,
    libraries: Object.values(LIBRARIES),
    items: [...films(extraMovies), ...series(), ...music(), ...playlistAndBoxSet()],
    userData: history(),
  };
}

/** Only a playlists library and a collections library, with their one playlist and box set. */
export function playlistsAndBoxSetsOnly() {
  return { users: USERS, libraries: [LIBRARIES.playlists, LIBRARIES.collections], items: playlistAndBoxSet() };
}

/** Only the live TV view. */
export function liveTvOnly() {
  return { users: USERS, libraries: [LIBRARIES.livetv], items: [] };
}
