import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as S from '../src/lib/storage';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('chat width', () => {
  it.each([
    ['missing', null, 1440, 400],
    ['zero', '0', 1440, 400],
    ['letters', 'abc', 1440, 400],
    ['negative', '-5', 1440, 400],
    ['empty', '', 1440, 400],
    ['too small', '100', 1440, 320],
    ['too wide for the window', '5000', 1440, 1028],
    ['fraction rounds', '450.6', 1440, 451],
    ['fits', '600', 1440, 600],
  ])('%s', (_name, stored, windowWidth, expected) => {
    if (stored !== null) localStorage.setItem('quillmere:chat-width', stored);
    expect(S.readChatWidth(windowWidth)).toBe(expected);
  });
});

describe('agent options', () => {
  it.each([
    ['missing', null, { aiModel: 'everyday', aiEffort: 'low', permissions: 'accept_edits' }],
    ['unreadable', '{nope', { aiModel: 'everyday', aiEffort: 'low', permissions: 'accept_edits' }],
    ['full access', '{"permissions":"full_access"}', { aiModel: 'everyday', aiEffort: 'low', permissions: 'accept_edits' }],
    ['auto', '{"permissions":"auto"}', { aiModel: 'everyday', aiEffort: 'low', permissions: 'accept_edits' }],
    ['supervised stays', '{"permissions":"supervised"}', { aiModel: 'everyday', aiEffort: 'low', permissions: 'supervised' }],
    ['old opus spec', '{"aiModel":"opus@high","aiEffort":"high"}', { aiModel: 'expert', aiEffort: 'low', permissions: 'accept_edits' }],
    ['old sonnet spec', '{"aiModel":"sonnet@medium"}', { aiModel: 'detailed', aiEffort: 'low', permissions: 'accept_edits' }],
    ['gpt-sol', '{"aiModel":"gpt-sol"}', { aiModel: 'detailed', aiEffort: 'low', permissions: 'accept_edits' }],
    ['unknown model', '{"aiModel":"haiku@low"}', { aiModel: 'everyday', aiEffort: 'low', permissions: 'accept_edits' }],
    ['a level the service added stays', '{"aiModel":"studio"}', { aiModel: 'studio', aiEffort: 'low', permissions: 'accept_edits' }],
    ['level id stays', '{"aiModel":"expert","permissions":"accept_edits"}', { aiModel: 'expert', aiEffort: 'low', permissions: 'accept_edits' }],
    ['not an object', '[1,2]', { aiModel: 'everyday', aiEffort: 'low', permissions: 'accept_edits' }],
  ])('%s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem('quillmere:agent-options:p1', stored);
    expect(S.readAgentOptions('p1')).toEqual(expected);
  });

  it('is kept per project', () => {
    S.writeAgentOptions('p1', { aiModel: 'expert', aiEffort: 'low', permissions: 'supervised' });
    expect(S.readAgentOptions('p1').aiModel).toBe('expert');
    expect(S.readAgentOptions('p2').aiModel).toBe('everyday');
  });
});

describe('other keys', () => {
  it('round-trips the credits bar and the last chat', () => {
    expect(S.readBarCredits()).toBeNull();
    S.writeBarCredits({ total: 1988, monthly: 1000 });
    expect(localStorage.getItem('quillmere.bar.credits')).toBe('{"total":1988,"monthly":1000}');
    expect(S.readBarCredits()).toEqual({ total: 1988, monthly: 1000 });
    localStorage.setItem('quillmere.bar.credits', '{"total":"x"}');
    expect(S.readBarCredits()).toBeNull();
    expect(S.readLastChat('p1')).toBeNull();
    S.writeLastChat('p1', 'chat-7');
    expect(localStorage.getItem('quillmere:last-chat:p1')).toBe('chat-7');
    S.writeChatWidth(512.4);
    expect(localStorage.getItem('quillmere:chat-width')).toBe('512');
  });

  it('falls back to defaults and ignores writes without a store', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    expect(S.readChatWidth(1440)).toBe(400);
    expect(S.readAgentOptions('p1').permissions).toBe('accept_edits');
    expect(() => S.writeAgentOptions('p1', S.DEFAULT_AGENT_OPTIONS)).not.toThrow();
    expect(() => S.writeChatWidth(500)).not.toThrow();
  });

  it('ignores a failing write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(() => S.writeLastChat('p1', 'c')).not.toThrow();
  });
});
