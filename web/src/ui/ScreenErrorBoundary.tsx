// What a screen shows in place of itself when drawing it fails: the screen's error state with a
// retry, while the rest of the window (the tabs, the other screens, the player) goes on. Answers
// are checked before a screen gets them, so this is the last guard, not the usual path.
import { Component, type ReactNode } from 'react';
import { View } from 'react-native';
import type { QueryClient } from '@tanstack/react-query';

import { describeError, isRequestFailure, type ErrorInfo } from '@/api/client';
import { queryClient } from '@/query/client';

import { ErrorState } from './ErrorState';

const NOT_SHOWN: ErrorInfo = {
  kind: 'unknown',
  title: 'This screen could not be shown',
  message: 'Something in what it was showing went wrong. Try again.',
};

/** A failed request says what failed; anything else is the screen's own failure. */
export function screenErrorInfo(error: unknown): ErrorInfo {
  return isRequestFailure(error) ? describeError(error) : NOT_SHOWN;
}

interface Props {
  children: ReactNode;
  /** The cache whose answers a retry reads afresh; the page's own unless told otherwise. */
  client?: QueryClient;
}

export class ScreenErrorBoundary extends Component<Props, { error: unknown }> {
  state = { error: null as unknown };

  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? new Error('unknown') };
  }

  componentDidCatch(error: unknown) {
    console.error('[screen] could not be shown:', error instanceof Error ? error.message : error);
  }

  private retry = () => {
    // The screen is gone while its error shows, so its answers are the ones nothing looks at:
    // they are read afresh rather than drawn again from what may have been the cause.
    void (this.props.client ?? queryClient).resetQueries({ predicate: (query) => query.getObserversCount() === 0 });
    this.setState({ error: null });
  };

  render() {
    if (this.state.error === null) return this.props.children;
    return (
      <View style={{ flex: 1 }}>
        <ErrorState error={this.state.error} info={screenErrorInfo(this.state.error)} onRetry={this.retry} />
      </View>
    );
  }
}

/** The `screenLayout` of a stack: every screen inside its own boundary. */
export function screenWithBoundary({ children }: { children: ReactNode }) {
  return <ScreenErrorBoundary>{children}</ScreenErrorBoundary>;
}
