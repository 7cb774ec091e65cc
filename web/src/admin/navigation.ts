// The routes of the administration screens.
import { router } from 'expo-router';

import type { AdminSectionKey } from './sections';

export const adminRoute = (serverId: string) => `/admin/${encodeURIComponent(serverId)}`;
export const adminSectionRoute = (serverId: string, key: AdminSectionKey) => `${adminRoute(serverId)}/${key}`;
export const adminUserRoute = (serverId: string, userId: string) => `${adminRoute(serverId)}/user/${encodeURIComponent(userId)}`;
export const adminLogRoute = (serverId: string, name: string) => `${adminRoute(serverId)}/log/${encodeURIComponent(name)}`;

export const openAdmin = (serverId: string) => router.push(adminRoute(serverId));
export const openAdminSection = (serverId: string, key: AdminSectionKey) => router.push(adminSectionRoute(serverId, key));
export const openAdminUser = (serverId: string, userId: string) => router.push(adminUserRoute(serverId, userId));
export const openAdminLog = (serverId: string, name: string) => router.push(adminLogRoute(serverId, name));
