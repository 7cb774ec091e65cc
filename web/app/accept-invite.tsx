import { AcceptInviteScreen } from '@/invites/AcceptInviteScreen';

export default function Screen() {
  return <AcceptInviteScreen />;
}
