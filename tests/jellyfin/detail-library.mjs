// The household library with one of every kind an item page shows: a film at 40 % with cast and
// a 4K Dolby Vision stream, films whose streams are 1920 × 800 and 1280 × 536, people (one with
// no titles), a show whose next episode is S2 · E3 half watched, an album on two discs, a box set
// holding two of the films and a home-videos folder. Ids are fixed (`detailIds`).
import { mediaIds, mediaLibrary } from "./media-library.mjs";

const TICKS = 10_000_000;
const hex = (prefix, n) => prefix + String(n).padStart(32 - prefix.length, "0");

export const detailIds = {
  voyage: hex("51", 1),
  wideShore: hex("51", 2),
  smallFrame: hex("51", 3),
  mara: hex("52", 1),
  otto: hex("52", 2),
  nobody: hex("52", 3),
  tidewater: hex("53", 1),
  tideSeason: (n) => hex("531", n),
  tideEpisode: (season, n) => hex(`532${season}`, n),
  doubleSet: hex("54", 1),
  doubleTrack: (disc, n) => hex(`54${disc}`, n),
  homeVideos: hex("55", 1),
  summerFolder: hex("55", 2),
  clip: (n) => hex("551", n),
};
const ids = detailIds;

// 2:35:07.5 long, so 1:02:03 is 40 % of it.
export const VOYAGE_RUNTIME = 9307.5 * TICKS;
export const VOYAGE_POSITION = 3723 * TICKS;

const video = (width, height, range = "SDR") => [
  { Index: 0, Type: "Video", Codec: "hevc", Width: width, Height: height, VideoRangeType: range, IsDefault: true },
  { Index: 1, Type: "Audio", Codec: "eac3", Channels: 6, Language: "eng", IsDefault: true },
];

function films() {
  const people = [
    { Id: ids.mara, Name: "Mara Quint", Role: "Captain Ives", Type: "Actor", PrimaryImageTag: "mara-face" },
    { Id: ids.otto, Name: "Otto Lind", Type: "Director" },
  ];
  return [
    {
      Id: ids.voyage, Name: "The Long Voyage", Type: "Movie", ParentId: mediaIds.movies, ProductionYear: 2019,
      Genres: ["Adventure", "Drama"], OfficialRating: "PG-13", CommunityRating: 7.6, RunTimeTicks: VOYAGE_RUNTIME,
      Overview: "A ship, a storm and the long way home.", People: people, MediaStreams: video(3840, 1600, "DOVI"),
      ImageTags: { Primary: "voyage-poster" }, BackdropImageTags: ["voyage-backdrop"], PrimaryImageAspectRatio: 2 / 3,
    },
    {
      Id: ids.wideShore, Name: "Wide Shore", Type: "Movie", ParentId: mediaIds.movies, ProductionYear: 2014,
      Genres: ["Adventure"], RunTimeTicks: 100 * 60 * TICKS, People: [people[0]], MediaStreams: video(1920, 800),
      ImageTags: { Primary: "shore-poster" }, PrimaryImageAspectRatio: 2 / 3,
    },
    {
      Id: ids.smallFrame, Name: "Small Frame", Type: "Movie", ParentId: mediaIds.movies, ProductionYear: 1994,
      Genres: ["Comedy"], RunTimeTicks: 85 * 60 * TICKS, MediaStreams: video(1280, 536),
    },
  ];
}

function people() {
  return [
    { Id: ids.mara, Name: "Mara Quint", Type: "Person", PremiereDate: "1971-04-02T00:00:00.0000000Z", ImageTags: { Primary: "mara-face" } },
    { Id: ids.otto, Name: "Otto Lind", Type: "Person" },
    { Id: ids.nobody, Name: "Nobody Known", Type: "Person" },
  ];
}

function tidewater() {
  const show = {
    Id: ids.tidewater, Name: "Tidewater", Type: "Series", ParentId: mediaIds.shows, ProductionYear: 2015,
    Genres: ["Drama"], OfficialRating: "TV-14", CommunityRating: 8.25, Status: "Ended",
    ImageTags: { Primary: "tide-poster" }, BackdropImageTags: ["tide-backdrop"], PrimaryImageAspectRatio: 2 / 3,
    People: [{ Id: ids.mara, Name: "Mara Quint", Role: "Ruth", Type: "Actor" }],
  };
  const items = [show];
  for (const [season, count] of [[1, 2], [2, 4]]) {
    items.push({ Id: ids.tideSeason(season), Name: `Season ${season}`, Type: "Season", SeriesId: show.Id, SeriesName: show.Name, IndexNumber: season, ProductionYear: 2014 + season });
    for (let n = 1; n <= count; n++) {
      items.push({
        Id: ids.tideEpisode(season, n), Name: `Tide ${season}.${n}`, Type: "Episode", SeriesId: show.Id, SeriesName: show.Name,
        SeasonId: ids.tideSeason(season), SeasonName: `Season ${season}`, ParentIndexNumber: season, IndexNumber: n,
        RunTimeTicks: 50 * 60 * TICKS, PremiereDate: `${2014 + season}-0${n}-10T00:00:00.0000000Z`,
        ImageTags: { Primary: `tide-${season}${n}` }, PrimaryImageAspectRatio: 16 / 9,
      });
    }
  }
  return items;
}

function doubleSet() {
  const artist = { Id: mediaIds.artist(2), Name: "Juniper Choir" };
  const album = {
    Id: ids.doubleSet, Name: "Both Sides", Type: "MusicAlbum", ParentId: mediaIds.music, ProductionYear: 2020,
    AlbumArtist: artist.Name, AlbumArtists: [artist], ArtistItems: [artist], Artists: [artist.Name], Genres: ["Choral"],
    ImageTags: { Primary: "both-sides" }, PrimaryImageAspectRatio: 1,
  };
  const tracks = [[1, 1, "Side A Opening"], [1, 2, "Side A Closing"], [2, 1, "Side B Opening"], [2, 2, "Side B Closing"]].map(([disc, n, name]) => ({
    Id: ids.doubleTrack(disc, n), Name: name, Type: "Audio", AlbumId: album.Id, Album: album.Name, AlbumArtist: artist.Name,
    AlbumArtists: [artist], ArtistItems: [artist], Artists: [artist.Name], ParentIndexNumber: disc, IndexNumber: n,
    RunTimeTicks: 200 * TICKS, Genres: ["Choral"],
  }));
  return [album, ...tracks];
}

function homeVideos() {
  return [
    { Id: ids.summerFolder, Name: "Summer 2023", Type: "Folder", ParentId: ids.homeVideos },
    { Id: ids.clip(1), Name: "Beach", Type: "Video", ParentId: ids.summerFolder, RunTimeTicks: 30 * TICKS, PremiereDate: "2023-07-01T00:00:00.0000000Z" },
    { Id: ids.clip(2), Name: "Harbour", Type: "Video", ParentId: ids.summerFolder, RunTimeTicks: 40 * TICKS, PremiereDate: "2023-07-02T00:00:00.0000000Z" },
  ];
}

/** The household library and the items above, with anna's history of them. */
export function detailLibrary() {
  const base = mediaLibrary();
  const boxSet = { ...base.items.find((i) => i.Id === mediaIds.boxSet), LinkedChildren: [{ ItemId: ids.wideShore }, { ItemId: ids.voyage }] };
  const tideHistory = [[1, 1], [1, 2], [2, 1], [2, 2]].map(([s, n]) => ({ User: "anna", ItemId: ids.tideEpisode(s, n), Played: true, PlayCount: 1, LastPlayedDate: `2024-07-0${s + n}T20:00:00.000Z` }));
  return {
    ...base,
    libraries: [...base.libraries, { Id: ids.homeVideos, Name: "Home videos", CollectionType: "homevideos" }],
    items: [...base.items.filter((i) => i.Id !== mediaIds.boxSet), boxSet, ...films(), ...people(), ...tidewater(), ...doubleSet(), ...homeVideos()],
    userData: [
      ...base.userData,
      { User: "anna", ItemId: ids.voyage, PlaybackPositionTicks: VOYAGE_POSITION, LastPlayedDate: "2024-07-10T20:00:00.000Z" },
      ...tideHistory,
      { User: "anna", ItemId: ids.tideEpisode(2, 3), PlaybackPositionTicks: 12 * 60 * TICKS, LastPlayedDate: "2024-07-09T20:00:00.000Z" },
    ],
  };
}
