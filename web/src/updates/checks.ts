// The update checks as the root layout starts them. The client runs none.
export function startUpdateChecks(): void {}
