// The screen that makes an invite for a server comes here.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Invite" />;
}
