// Joining a nearby session by code. Not in this version yet: the page says so under its name,
// "Join", and leads back.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Join" />;
}
