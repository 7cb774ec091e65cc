import { useState } from 'react';
import { ActivityIndicator, StyleSheet, Text, View } from 'react-native';

import { Group, SettingsRow, Sheet, TextField } from '@/ui/kit';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { useChoicesQuery } from './queries';
import { answerPrompt, useExtensionPrompt, type ExtensionPrompt } from './runtime';

type Choice = Extract<ExtensionPrompt, { kind: 'choice' }>;

function ChoiceBody({ prompt }: { prompt: Choice }) {
  const { c } = useTheme();
  const choices = useChoicesQuery(prompt);
  const { error } = choices;

  // While "Try again" runs, the spinner replaces the failure's text.
  if (error !== null && !choices.isFetching)
    return (
      <View style={styles.centre}>
        <Text style={[font('body'), { color: c.text2, textAlign: 'center' }]}>
          {error instanceof Error && error.message ? error.message : 'The list did not load.'}
        </Text>
        <Button variant="smallTonal" title="Try again" onPress={() => void choices.refetch()} />
      </View>
    );
  if (choices.data === undefined)
    return (
      <View style={styles.centre}>
        <ActivityIndicator accessibilityLabel="Loading" color={c.accent} />
      </View>
    );
  if (choices.data.length === 0) return <Text style={[font('body'), styles.empty, { color: c.text2 }]}>No options</Text>;
  return (
    <Group>
      {choices.data.map((option) => (
        <SettingsRow
          key={option.value}
          label={option.label}
          role="radio"
          checked={option.value === prompt.initial}
          onPress={() => answerPrompt(option.value)}
        />
      ))}
    </Group>
  );
}

function TextBody({ prompt }: { prompt: Extract<ExtensionPrompt, { kind: 'text' }> }) {
  const [text, setText] = useState(prompt.initial ?? '');
  const trimmed = text.trim();
  return (
    <View style={styles.body}>
      <TextField
        label={prompt.title}
        value={text}
        onChangeText={setText}
        placeholder={prompt.placeholder}
        autoCapitalize="none"
        autoCorrect={false}
      />
      <Button title="Continue" disabled={trimmed === ''} onPress={() => answerPrompt(trimmed)} />
      <Button variant="text" title="Cancel" onPress={() => answerPrompt(undefined)} />
    </View>
  );
}

export function ExtensionPromptHost() {
  const prompt = useExtensionPrompt((s) => s.current);
  const { c } = useTheme();
  if (prompt === null) return null;
  // Closing a confirmation is a "no"; other prompts close without an answer.
  const close = () => answerPrompt(prompt.kind === 'confirm' ? false : undefined);
  return (
    <Sheet visible title={prompt.title} onClose={close} closeLabel="Cancel">
      {prompt.kind === 'confirm' && (
        <View style={styles.body}>
          <Text style={[font('body'), { color: c.text }]}>{prompt.message}</Text>
          <Button title={prompt.actionText} onPress={() => answerPrompt(true)} />
          <Button variant="text" title="Cancel" onPress={() => answerPrompt(false)} />
        </View>
      )}
      {prompt.kind === 'text' && <TextBody prompt={prompt} />}
      {prompt.kind === 'choice' && <ChoiceBody prompt={prompt} />}
    </Sheet>
  );
}

const styles = StyleSheet.create({
  body: { gap: spacing.md, paddingTop: spacing.sm },
  centre: { alignItems: 'center', gap: spacing.md, padding: spacing.xxl },
  empty: { textAlign: 'center', padding: spacing.xxl },
});
