// The bottom of the chat: the text box, attachments, level and mode, the
// queue, the picked section with its ideas, the credit warning, and above it
// the card that asks to connect store data.
import { useEffect, useRef, useState } from 'react';
import { Check, Clock, FileText, Paperclip, Square, Store, Target, X } from 'lucide-react';
import { storeDataClient } from '../lib/clients';
import { errorText } from '../lib/errors';
import { openAccountPanel } from '../lib/accountPanel';
import type { AgentOptions } from '../lib/storage';
import { FILE_PICKER_ACCEPT, MAX_FILES, PERMISSION_MODES, SECTION_IDEAS, currentLevel, type Level, type PendingAttachment } from './composer';
import type { ViewedImage } from './Timeline';
import type { QueuedMessage } from './chatStore';

export type { QueuedMessage } from './chatStore';

export function creditWarning(balance: number | null): string | null {
  if (balance === null || balance >= 30) return null;
  if (balance <= 0) return "You're out of Quillmere AI credits.";
  return `Only ${Math.floor(balance)} credits left. A change usually uses about 4\u201311 credits.`;
}

export interface ComposerProps {
  draft: string;
  setDraft: (text: string) => void;
  busy: boolean;
  queue: QueuedMessage[];
  context: { label: string; prompt: string } | null;
  balance: number | null;
  pending: PendingAttachment[];
  levels: Level[];
  options: AgentOptions;
  chooseOptions: (change: Partial<AgentOptions>) => void;
  sendMessage: () => void;
  stop: () => void;
  sendNow: (queued: QueuedMessage) => void;
  removeQueued: (id: string) => void;
  clearContext: () => void;
  addFiles: (files: File[]) => void;
  removePending: (key: string) => void;
  viewImage: (image: ViewedImage) => void;
  field: React.RefObject<HTMLTextAreaElement | null>;
}

export function Composer(props: ComposerProps) {
  const { draft, busy, queue, context, balance, pending, levels, options } = props;
  const picker = useRef<HTMLInputElement>(null);
  const level = currentLevel(levels, options);
  const mode = PERMISSION_MODES.find((m) => m.id === options.permissions) ?? PERMISSION_MODES[0];
  const warning = creditWarning(balance);
  const focusEnd = (text: string) => {
    props.setDraft(text);
    requestAnimationFrame(() => {
      const el = props.field.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(text.length, text.length);
    });
  };
  return (
    <div className="qm-composer-area">
      {queue.length > 0 && (
        <ul className="qm-queue" aria-label="Waiting to send">
          {queue.map((q) => (
            <li key={q.id}>
              <Clock size={12} aria-hidden="true" />
              <span title={q.text}>{q.text || `${q.attached.length} ${q.attached.length === 1 ? 'attachment' : 'attachments'}`}</span>
              {busy && (
                <button
                  type="button"
                  className="qm-link qm-body-xs"
                  disabled={q.attached.length > 0}
                  title={q.attached.length > 0 ? 'Messages with attachments wait for the next request' : "Send into the request that's running now"}
                  onClick={() => props.sendNow(q)}
                >
                  Send now
                </button>
              )}
              <button type="button" className="qm-icon-button" aria-label="Remove from queue" onClick={() => props.removeQueued(q.id)}>
                <X size={12} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
      {context && (
        <p className="qm-context-chip qm-body-xs">
          <Target size={12} aria-hidden="true" /> Editing: {context.label}
          <button type="button" className="qm-icon-button" aria-label="Remove section context" onClick={props.clearContext}>
            <X size={12} aria-hidden="true" />
          </button>
        </p>
      )}
      {warning && (
        <p className="qm-credit-warning qm-body-xs">
          {warning}{' '}
          <button type="button" className="qm-link" onClick={() => openAccountPanel(balance !== null && balance <= 0 ? 'limit' : 'credits')}>
            {balance !== null && balance <= 0 ? 'Get more credits' : 'Buy credits'}
          </button>
        </p>
      )}
      {context && !draft.trim() && !busy && (
        <div className="qm-row qm-section-ideas">
          {SECTION_IDEAS.map((idea) => (
            <button key={idea.label} type="button" className="qm-chip" onClick={() => focusEnd(idea.text)}>
              {idea.label}
            </button>
          ))}
        </div>
      )}
      {pending.length > 0 && (
        <div className="qm-row qm-pending">
          {pending.map((a) => (
            <span key={a.key} className="qm-file-chip qm-body-xs">
              {a.kind === 'image' ? (
                <button
                  type="button"
                  className="qm-thumb small"
                  aria-label={`View ${a.name}`}
                  onClick={() => props.viewImage({ src: a.preview ? `data:image/jpeg;base64,${a.preview}` : `data:${a.mime};base64,${a.data}`, name: a.name })}
                >
                  <img src={a.thumb} alt="" />
                </button>
              ) : (
                <FileText size={12} aria-hidden="true" />
              )}
              {a.name}
              <button type="button" className="qm-icon-button" aria-label={`Remove ${a.name}`} onClick={() => props.removePending(a.key)}>
                <X size={12} aria-hidden="true" />
              </button>
            </span>
          ))}
        </div>
      )}
      <div className="qm-composer">
        <textarea
          ref={props.field}
          rows={2}
          aria-label="Message"
          placeholder={busy ? "Add a message… it's sent when this finishes" : context ? 'Ask about this section…' : 'Ask for a change…'}
          value={draft}
          onChange={(event) => props.setDraft(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
              event.preventDefault();
              props.sendMessage();
            }
          }}
          onPaste={(event) => {
            const files = [...event.clipboardData.files];
            if (files.length === 0) return;
            event.preventDefault();
            props.addFiles(files);
          }}
        />
        <div className="qm-composer-bar">
          <input
            ref={picker}
            type="file"
            multiple
            hidden
            aria-label="Choose files to attach"
            accept={FILE_PICKER_ACCEPT}
            onChange={(event) => {
              props.addFiles([...(event.target.files ?? [])]);
              event.target.value = '';
            }}
          />
          <button
            type="button"
            className="qm-icon-button"
            aria-label="Attach images or files"
            title="Attach images or files (or paste / drop them)"
            disabled={busy || pending.length >= MAX_FILES}
            onClick={() => picker.current?.click()}
          >
            <Paperclip size={14} aria-hidden="true" />
          </button>
          <select aria-label="AI level" title={`${level.hint}: ${level.cost}`} disabled={busy} value={level.id} onChange={(e) => props.chooseOptions({ aiModel: e.target.value, aiEffort: 'low' })}>
            {levels.map((l) => (
              <option key={l.id} value={l.id}>
                {l.label}
              </option>
            ))}
          </select>
          <select aria-label="Mode" title={mode.hint} disabled={busy} value={mode.id} onChange={(e) => props.chooseOptions({ permissions: e.target.value as AgentOptions['permissions'] })}>
            {PERMISSION_MODES.map((m) => (
              <option key={m.id} value={m.id}>
                {m.label}
              </option>
            ))}
          </select>
          {!busy && (
            <span className="qm-body-xs qm-muted" title={`${level.label}: ${level.hint.toLowerCase()}. What a typical change costs; small changes cost less, new sections more.`}>
              {level.cost}
            </span>
          )}
          <span className="qm-spacer" />
          {busy ? (
            <>
              {(draft.trim() || pending.length > 0) && (
                <button type="button" className="qm-button" title="Add to queue: sent when this request finishes (Enter)" onClick={props.sendMessage}>
                  Add to queue
                </button>
              )}
              {/* The second click of a double click on Send lands here; only a
                  click of its own stops the request. */}
              <button type="button" className="qm-button" onClick={(event) => event.detail <= 1 && props.stop()}>
                <Square size={12} aria-hidden="true" /> Stop
              </button>
            </>
          ) : (
            <button type="button" className="qm-button primary" title="Send (Enter)" disabled={!draft.trim() && pending.length === 0} onClick={props.sendMessage}>
              Send
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

export function StoreDataCard({ store, onConnected }: { store: string | null; onConnected: () => void }) {
  const [state, setState] = useState<'hidden' | 'ask' | 'connecting' | 'connected'>('hidden');
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!store) return;
    return storeDataClient.onNeeded((event) => {
      if (event.store !== store) return;
      setState('ask');
      setError(null);
    });
  }, [store]);
  if (state === 'hidden' || !store) return null;
  const connect = async () => {
    setState('connecting');
    setError(null);
    try {
      await storeDataClient.connect(store);
      setState('connected');
      onConnected();
    } catch (failure) {
      setError(errorText(failure));
      setState('ask');
    }
  };
  if (state === 'connected')
    return (
      <div className="qm-store-data-card">
        <Check size={14} aria-hidden="true" />
        <p className="qm-body-sm-medium">Store data connected</p>
        <p className="qm-body-xs qm-muted">Quillmere AI carries on with your request using your real products and pages.</p>
        <button type="button" className="qm-button" onClick={() => setState('hidden')}>
          Done
        </button>
      </div>
    );
  return (
    <div className="qm-store-data-card">
      <Store size={14} aria-hidden="true" />
      <p className="qm-body-sm-medium">Let Quillmere AI read your store data?</p>
      <p className="qm-body-xs qm-muted">
        Products, collections, pages, menus, metafields and the last 60 days of orders, read-only. Shopify asks you to approve it in your browser. What the AI reads is sent to the AI model, like your theme files.
      </p>
      {error && <p className="qm-error qm-body-xs">{error}</p>}
      {state === 'connecting' && (
        <p className="qm-row qm-body-xs">
          <span className="qm-spinner" aria-hidden="true" /> Approve it in the browser window that opened…
        </p>
      )}
      <div className="qm-row">
        <button type="button" className="qm-button primary" disabled={state === 'connecting'} onClick={() => void connect()}>
          Connect store data
        </button>
        <button type="button" className="qm-button" disabled={state === 'connecting'} onClick={() => setState('hidden')}>
          Not now
        </button>
      </div>
    </div>
  );
}
