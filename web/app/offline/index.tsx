// The downloads screen reached while offline comes here.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Downloads" />;
}
