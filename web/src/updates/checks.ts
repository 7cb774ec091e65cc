// Update checks begin here once the update service exists.
export function startUpdateChecks(): void {}
