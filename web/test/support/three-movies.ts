// A library of three films of one run time, watched by anna, for tests of played states.
export const ids = {
  anna: 'a0000000000000000000000000000001',
  movies: 'f0000000000000000000000000000001',
  alpha: '10000000000000000000000000000001',
  beta: '10000000000000000000000000000002',
  gamma: '10000000000000000000000000000003',
  // An item the server does not have.
  gone: '10000000000000000000000000000099',
};

/** Ten minutes in ticks. */
export const RUN = 60_000_000_000;

export const seed = {
  users: [{ Id: ids.anna, Name: 'anna', Password: 'secret' }],
  libraries: [{ Id: ids.movies, Name: 'Movies', CollectionType: 'movies' }],
  items: [ids.alpha, ids.beta, ids.gamma].map((Id, n) => ({ Id, Name: `Movie ${n}`, Type: 'Movie', ParentId: ids.movies, RunTimeTicks: RUN })),
};
