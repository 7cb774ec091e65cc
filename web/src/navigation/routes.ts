// Where the signed-in client starts: the home tab. The sign-in flows and the stacks of the
// account screens return there.
export const HOME_ROUTE = '/(tabs)/(home)';
