// Public object-storage endpoints, each provider's host shape in its own endpoint naming: bucket,
// account and region labels are the variable parts, and no bucket is ever listed. Every shape is
// anchored at the end of the host.

import { tableHost } from "./host-names.js";

/**
 * The endpoint shapes. The S3 shape's repeated part holds no separator of its own, so a host such
 * as "s3-a--a--a…" (from the command being judged) cannot make it backtrack exponentially.
 */
export const OBJECT_STORAGE_SHAPES = Object.freeze([
  // Alibaba Cloud OSS: oss[-region].aliyuncs.com, optionally behind a bucket label.
  /(?:^|\.)oss(?:-[a-z0-9-]+)?\.aliyuncs\.com$/,
  // AWS S3: s3, s3-region, s3.region, s3.dualstack.region, s3-accelerate …, and the China partition.
  /(?:^|\.)s3(?:[.-][a-z0-9]+)*\.amazonaws\.com(?:\.cn)?$/,
  // Azure Blob and Data Lake Storage: account.blob / account.dfs.
  /(?:^|\.)[a-z0-9-]+\.(?:blob|dfs)\.core\.windows\.net$/,
  // Google Cloud Storage: the JSON and XML API host, and the console's authenticated download host.
  /(?:^|\.)storage\.googleapis\.com$/,
  /^storage\.cloud\.google\.com$/,
  // Cloudflare R2: account endpoints and public bucket hosts.
  /\.r2\.cloudflarestorage\.com$/,
  /\.r2\.dev$/,
  // Tencent COS: cos.region.
  /(?:^|\.)cos\.[a-z0-9-]+\.myqcloud\.com$/,
  // Huawei OBS: obs.region.
  /(?:^|\.)obs\.[a-z0-9-]+\.myhuaweicloud\.com$/,
  // DigitalOcean Spaces, Backblaze B2 (s3.region) and Wasabi (s3[.region]).
  /\.digitaloceanspaces\.com$/,
  /(?:^|\.)s3\.[a-z0-9-]+\.backblazeb2\.com$/,
  /(?:^|\.)s3(?:\.[a-z0-9-]+)?\.wasabisys\.com$/,
]);

/**
 * A storage provider's registrable domain, or a query key of a pre-signed URL, anywhere in a
 * text: without one no destination can be a bucket or a signed write.
 */
export const OBJECT_STORAGE_MENTION =
  /aliyuncs\.com|amazonaws\.com|windows\.net|googleapis\.com|google\.com|cloudflarestorage\.com|r2\.dev|myqcloud\.com|myhuaweicloud\.com|digitaloceanspaces\.com|backblazeb2\.com|wasabisys\.com|signature=|sig=|accesskeyid=|credential=|q-sign-algorithm=/i;

/** Whether a host is a public object-storage endpoint. */
export function objectStorageHost(host) {
  const h = tableHost(host);
  return h !== null && OBJECT_STORAGE_SHAPES.some((shape) => shape.test(h));
}
