// The one way to the web service's account API. Every failure becomes an
// ApiError whose code picks the text of the error catalogue, so that every
// screen reports failures in the same words.

import { platformAdapter, saveFileAs } from "../platformAdapter";

export type JsonRecord = Record<string, unknown>;

export class ApiError extends Error {
  /** The HTTP status; 0 when no answer came. */
  readonly status: number;
  readonly code: string;
  /** The error body's fields other than "error" and "message". */
  readonly extra: JsonRecord;
  constructor(status: number, code: string, message: string, extra: JsonRecord = {}) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.code = code;
    this.extra = extra;
  }
}

/** The codes that the dictionaries' "errors" table holds a text for. */
export const errorCatalogueCodes = [
  "default",
  "network_error",
  "invalid_email",
  "too_many_requests",
  "confirm_email",
  "signed_out",
  "not_connected",
  "reconnect_required",
  "slug_taken",
  "invalid_slug",
  "invalid_name",
  "invalid_destination",
  "invalid_destination_url",
  "create_failed",
  "logo_format",
  "logo_too_large",
  "too_many_logos",
  "invalid_library",
  "invalid_url",
  "invalid_domain",
  "collection_missing",
] as const;

export type ErrorCatalogueCode = (typeof errorCatalogueCodes)[number];

const knownCodes: ReadonlySet<string> = new Set(errorCatalogueCodes);

/**
 * The catalogue entry for an error: the ApiError's code when the catalogue has
 * it, else "default" (also for anything that is not an ApiError). Pass the
 * language's "errors" table to check against it instead of the known codes.
 */
export function errorCatalogueKey(error: unknown, catalogue?: Readonly<Record<string, string>>): string {
  if (!(error instanceof ApiError)) return "default";
  const has = catalogue
    ? Object.prototype.hasOwnProperty.call(catalogue, error.code) && typeof catalogue[error.code] === "string"
    : knownCodes.has(error.code);
  return has ? error.code : "default";
}

/** The catalogue text for an error, from one language's "errors" table. */
export function catalogueText(error: unknown, catalogue: Readonly<Record<string, string>>): string {
  return catalogue[errorCatalogueKey(error, catalogue)] ?? catalogue.default ?? "";
}

export async function authHeaders(): Promise<Record<string, string>> {
  const getter = platformAdapter.token;
  const token = getter ? await getter() : null;
  return token ? { Authorization: "Bearer " + token } : {};
}

function accountAddress(path: string): string {
  return platformAdapter.base + "/api/account" + path;
}

export function isRecord(value: unknown): value is JsonRecord {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function parseBody(text: string): unknown {
  if (text === "") return {};
  try {
    return JSON.parse(text);
  } catch {
    return {};
  }
}

function messageText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return "";
}

export function apiErrorFromBody(status: number, body: unknown): ApiError {
  const record = isRecord(body) ? body : {};
  const { error, message, ...extra } = record;
  return new ApiError(status, typeof error === "string" ? error : "default", messageText(message), extra);
}

const networkError = () => new ApiError(0, "network_error", "Network error");

export interface AccountRequestOptions {
  method?: string;
  /** Any JSON value, null and false included; leave out for no body. */
  body?: unknown;
  /** Ends the request, which then fails as one that got no answer. */
  signal?: AbortSignal;
  /**
   * What a successful answer must hold to be of use: one that does not is a
   * failure with the status it came with and the catalogue's default text.
   */
  holds?: (body: unknown) => boolean;
}

export async function accountRequest<T = JsonRecord>(path: string, options: AccountRequestOptions = {}): Promise<T> {
  const method = options.method ?? "GET";
  const hasBody = options.body !== undefined;
  let response: Response;
  let text: string;
  try {
    const headers = await authHeaders();
    if (hasBody) headers["Content-Type"] = "application/json";
    const init: RequestInit = { method, credentials: "omit", headers };
    if (hasBody) init.body = JSON.stringify(options.body);
    if (options.signal) init.signal = options.signal;
    response = await platformAdapter.fetch(accountAddress(path), init);
    // An answer cut off mid-body is no answer: never report it as success.
    text = await response.text();
  } catch {
    throw networkError();
  }
  const body = parseBody(text);
  if (response.status < 200 || response.status > 299) throw apiErrorFromBody(response.status, body);
  if (options.holds && !options.holds(body)) throw new ApiError(response.status, "default", "");
  return body as T;
}

// The service makes these files on request, which may take it a while
// before the first byte; JSON calls keep the host's usual bound.
const fileFirstByteMs = 120000;

/** Fetches a file that the service makes and saves it under the given name. */
export async function downloadAccountFile(path: string, fileName: string): Promise<void> {
  const headers = await authHeaders();
  const response = await platformAdapter.fetch(accountAddress(path), {
    method: "GET",
    credentials: "omit",
    headers,
    firstByteMs: fileFirstByteMs,
  });
  if (response.status < 200 || response.status > 299) {
    // An unread body stays in the host's table for the life of the process.
    await response.body?.cancel().catch(() => undefined);
    throw new ApiError(response.status, "download_failed", "Download failed");
  }
  const blob = await response.blob();
  await saveFileAs(blob, fileName);
}
