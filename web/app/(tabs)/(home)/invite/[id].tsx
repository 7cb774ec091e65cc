// The screen that makes an invite for a server. It shows the screen's name, "Invite", on the
// themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Invite" />;
}
