// A small library that most tests can start from: two users, a movie library, a show with two
// seasons, and a music library with one album. Ids are fixed so tests can name them.
export const ids = {
  anna: "a0000000000000000000000000000001",
  ben: "a0000000000000000000000000000002",
  movies: "f0000000000000000000000000000001",
  shows: "f0000000000000000000000000000002",
  music: "f0000000000000000000000000000003",
  alpha: "10000000000000000000000000000001",
  beta: "10000000000000000000000000000002",
  gamma: "10000000000000000000000000000003",
  show: "20000000000000000000000000000001",
  season1: "20000000000000000000000000000011",
  season2: "20000000000000000000000000000012",
  s1e1: "20000000000000000000000000000111",
  s1e2: "20000000000000000000000000000112",
  s2e1: "20000000000000000000000000000121",
  artist: "30000000000000000000000000000001",
  album: "30000000000000000000000000000011",
  track1: "30000000000000000000000000000111",
  track2: "30000000000000000000000000000112",
  playlist: "40000000000000000000000000000001",
};

const artist = { Id: ids.artist, Name: "The Testers" };

export function library() {
  return {
    users: [
      { Id: ids.anna, Name: "anna", Password: "secret", IsAdministrator: true, PrimaryImageTag: "face1" },
      { Id: ids.ben, Name: "ben", Password: "" },
    ],
    libraries: [
      { Id: ids.movies, Name: "Movies", CollectionType: "movies" },
      { Id: ids.shows, Name: "Shows", CollectionType: "tvshows" },
      { Id: ids.music, Name: "Music", CollectionType: "music" },
    ],
    items: [
      { Id: ids.alpha, Name: "Alpha", Type: "Movie", ParentId: ids.movies, ProductionYear: 2001, Genres: ["Drama"], ImageTags: { Primary: "pa" }, RunTimeTicks: 30_000_000 },
      { Id: ids.beta, Name: "Beta", Type: "Movie", ParentId: ids.movies, ProductionYear: 1999, Genres: ["Comedy"], People: [{ Id: "50000000000000000000000000000001", Name: "Pat Actor", Type: "Actor" }] },
      { Id: ids.gamma, Name: "Gamma", Type: "Movie", ParentId: ids.movies, ProductionYear: 2001, Genres: ["Drama", "Comedy"], BackdropImageTags: ["b0"] },
      { Id: ids.show, Name: "The Show", Type: "Series", ParentId: ids.shows, Genres: ["Drama"] },
      { Id: ids.season1, Name: "Season 1", Type: "Season", SeriesId: ids.show, IndexNumber: 1 },
      { Id: ids.season2, Name: "Season 2", Type: "Season", SeriesId: ids.show, IndexNumber: 2 },
      { Id: ids.s1e1, Name: "Pilot", Type: "Episode", SeriesId: ids.show, SeasonId: ids.season1, ParentIndexNumber: 1, IndexNumber: 1 },
      { Id: ids.s1e2, Name: "Second", Type: "Episode", SeriesId: ids.show, SeasonId: ids.season1, ParentIndexNumber: 1, IndexNumber: 2 },
      { Id: ids.s2e1, Name: "Return", Type: "Episode", SeriesId: ids.show, SeasonId: ids.season2, ParentIndexNumber: 2, IndexNumber: 1 },
      { Id: ids.artist, Name: "The Testers", Type: "MusicArtist", ParentId: ids.music },
      { Id: ids.album, Name: "First Album", Type: "MusicAlbum", ParentId: ids.music, AlbumArtists: [artist], Genres: ["Rock"], ProductionYear: 2020 },
      { Id: ids.track1, Name: "Opening", Type: "Audio", AlbumId: ids.album, Album: "First Album", AlbumArtists: [artist], ArtistItems: [artist], IndexNumber: 1, ParentIndexNumber: 1, Genres: ["Rock"] },
      { Id: ids.track2, Name: "Closing", Type: "Audio", AlbumId: ids.album, Album: "First Album", AlbumArtists: [artist], ArtistItems: [artist], IndexNumber: 2, ParentIndexNumber: 1, Genres: ["Rock"] },
      { Id: ids.playlist, Name: "Mix", Type: "Playlist", MediaType: "Audio", PlaylistEntries: [ids.track2, ids.track1] },
    ],
    userData: [
      { User: "anna", ItemId: ids.s1e1, Played: true, LastPlayedDate: "2024-05-01T10:00:00.000Z" },
      { User: "anna", ItemId: ids.beta, PlaybackPositionTicks: 10_000_000, LastPlayedDate: "2024-05-02T10:00:00.000Z" },
    ],
  };
}
