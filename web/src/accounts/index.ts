export * from './addresses';
export * from './model';
export { createSecureStore, shellSecretBackend, SECURE_PREFIX, type KeyringSecureStore, type SecretBackend, type SecureStore, type TextStore } from './secureStore';
export { secureStore, loadSecrets } from './pageStores';
export { createSessionStore, ACCOUNTS_KEY, SESSION_KEY, type SessionDeps, type SessionState, type SessionStore } from './sessionStore';
export { endSessionForToken, getSession, sessionStore, tokenFor, useAccounts, useSession, useSessionStore } from './store';
export * from './flows';
export * from './noAccount';
