// The screen that makes an invite for a server. Not in this version yet: the page says so under its
// name, "Invite", and leads back.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Invite" />;
}
