// The member information document, parsed: System.Text.Json on .NET, a small
// reader of the same strictness on .NET Framework and Mono.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;
#if NET
using System.Text.Json;
#endif

namespace Dorv.Kestrin
{
    /// <summary>The member information document's <c>"Status"</c> word.</summary>
    public enum MemberStatus
    {
        /// <summary>A word this binding does not know, no word, or a document that does not parse.</summary>
        Unknown = 0,
        /// <summary><c>Success</c>: a member is logged in and the profile is filled.</summary>
        Success,
        /// <summary><c>NoLogin</c>: no member is logged in.</summary>
        NoLogin,
        /// <summary><c>NotAuth</c>: the service did not authorise the request.</summary>
        NotAuth,
        /// <summary><c>TokenExpire</c>: the member's token has expired.</summary>
        TokenExpire,
        /// <summary><c>DB_Fail</c>: the service's database failed.</summary>
        DbFail,
        /// <summary><c>GeneralError</c>: any other failure, the binding's failure result included.</summary>
        GeneralError,
        /// <summary><c>NoInternet</c>: no internet connection.</summary>
        NoInternet,
        /// <summary><c>ConnectionTimeout</c>: the service did not answer in time.</summary>
        ConnectionTimeout,
    }

    /// <summary>The member information document, parsed.</summary>
    public sealed class MemberInfo
    {
        private static readonly KeyValuePair<string, MemberStatus>[] s_words =
        {
            new KeyValuePair<string, MemberStatus>("Success", MemberStatus.Success),
            new KeyValuePair<string, MemberStatus>("NoLogin", MemberStatus.NoLogin),
            new KeyValuePair<string, MemberStatus>("NotAuth", MemberStatus.NotAuth),
            new KeyValuePair<string, MemberStatus>("TokenExpire", MemberStatus.TokenExpire),
            new KeyValuePair<string, MemberStatus>("DB_Fail", MemberStatus.DbFail),
            new KeyValuePair<string, MemberStatus>("GeneralError", MemberStatus.GeneralError),
            new KeyValuePair<string, MemberStatus>("NoInternet", MemberStatus.NoInternet),
            new KeyValuePair<string, MemberStatus>("ConnectionTimeout", MemberStatus.ConnectionTimeout),
        };

        private MemberInfo(string raw)
        {
            Raw = raw;
        }

        /// <summary>The document's status.</summary>
        public MemberStatus Status { get; private set; }

        /// <summary>The <c>"Status"</c> word as the document has it; null when it has none.</summary>
        public string StatusWord { get; private set; }

        /// <summary>The member's e-mail address; filled on <see cref="MemberStatus.Success"/>, else null.</summary>
        public string Email { get; private set; }
        /// <summary>The member's nickname; filled on <see cref="MemberStatus.Success"/>, else null.</summary>
        public string NickName { get; private set; }
        /// <summary>The member's first name; filled on <see cref="MemberStatus.Success"/>, else null.</summary>
        public string FirstName { get; private set; }
        /// <summary>The member's last name; filled on <see cref="MemberStatus.Success"/>, else null.</summary>
        public string LastName { get; private set; }
        /// <summary>The address of the member's avatar image; filled on <see cref="MemberStatus.Success"/>,
        /// else null.</summary>
        public string AvatarImageUrl { get; private set; }
        /// <summary>The member's registration date as the service writes it; filled on
        /// <see cref="MemberStatus.Success"/>, else null.</summary>
        public string RegisterDate { get; private set; }

        /// <summary>The document as it came.</summary>
        public string Raw { get; private set; }

        /// <summary>Why <see cref="Status"/> is <see cref="MemberStatus.Unknown"/> (the document does not
        /// parse, has no status word, or one this binding does not know); null otherwise.</summary>
        public string Problem { get; private set; }

        /// <summary>The status word of a status.</summary>
        /// <param name="status">The status.</param>
        /// <returns>The word (<c>DB_Fail</c> for <see cref="MemberStatus.DbFail"/>); null for
        /// <see cref="MemberStatus.Unknown"/>.</returns>
        public static string WordOf(MemberStatus status)
        {
            foreach (KeyValuePair<string, MemberStatus> word in s_words)
            {
                if (word.Value == status)
                    return word.Key;
            }
            return null;
        }

        /// <summary>Parses a member information document. Never throws for what the text holds: a document
        /// that does not parse gives <see cref="MemberStatus.Unknown"/> with the reason in
        /// <see cref="Problem"/>.</summary>
        /// <param name="document">The JSON text, as <see cref="MemberServiceSdk.GetMemberInfo"/> gives it.</param>
        /// <returns>The parsed document.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="document"/> is null.</exception>
        public static MemberInfo Parse(string document)
        {
            if (document == null)
                throw new ArgumentNullException("document");
            var info = new MemberInfo(document);
            Dictionary<string, string> profile;
            string status;
            string problem = Read(document, out status, out profile);
            info.StatusWord = status;
            if (problem == null && status == null)
                problem = "the document has no \"Status\" word";
            if (problem == null)
            {
                info.Status = MemberStatus.Unknown;
                foreach (KeyValuePair<string, MemberStatus> word in s_words)
                {
                    if (word.Key == status)
                        info.Status = word.Value;
                }
                if (info.Status == MemberStatus.Unknown)
                    problem = "unknown status word \"" + status + "\"";
            }
            info.Problem = problem;
            if (profile != null)
            {
                // The keys of the login record's list (src/service/MemberLoginFields.def);
                // tests/bindings/member_fields_check.py holds them to it.
                string value;
                info.Email = profile.TryGetValue("Email", out value) ? value : null;
                info.NickName = profile.TryGetValue("NickName", out value) ? value : null;
                info.FirstName = profile.TryGetValue("FirstName", out value) ? value : null;
                info.LastName = profile.TryGetValue("LastName", out value) ? value : null;
                info.AvatarImageUrl = profile.TryGetValue("AvatarImageUrl", out value) ? value : null;
                info.RegisterDate = profile.TryGetValue("RegisterDate", out value) ? value : null;
            }
            return info;
        }

        /// <summary>The status, with the problem when there is one.</summary>
        /// <returns>For example <c>Success</c> or <c>Unknown (unknown status word "X")</c>.</returns>
        public override string ToString()
        {
            return Problem == null ? Status.ToString() : Status + " (" + Problem + ")";
        }

        // The status word and the "MemberInfo" object's text fields, or the
        // reason the document does not parse.
#if NET
        private static string Read(string document, out string status, out Dictionary<string, string> profile)
        {
            status = null;
            profile = null;
            try
            {
                using (JsonDocument parsed = JsonDocument.Parse(document))
                {
                    JsonElement root = parsed.RootElement;
                    if (root.ValueKind != JsonValueKind.Object)
                        return "the document is not a JSON object";
                    JsonElement element;
                    if (root.TryGetProperty("Status", out element))
                    {
                        if (element.ValueKind != JsonValueKind.String)
                            return "\"Status\" is not a text";
                        status = Text(element);
                    }
                    if (root.TryGetProperty("MemberInfo", out element) && element.ValueKind == JsonValueKind.Object)
                    {
                        profile = new Dictionary<string, string>();
                        foreach (JsonProperty field in element.EnumerateObject())
                        {
                            if (field.Value.ValueKind == JsonValueKind.String)
                                profile[field.Name] = Text(field.Value);
                        }
                    }
                    return null;
                }
            }
            catch (JsonException error)
            {
                return "the document does not parse: " + error.Message;
            }
        }

        // System.Text.Json refuses a lone surrogate escape (\ud800), which the
        // service's texts may hold; the small reader takes the text as it is.
        private static string Text(JsonElement text)
        {
            try
            {
                return text.GetString();
            }
            catch (InvalidOperationException)
            {
                var reader = new SmallJsonReader(text.GetRawText());
                return (string)reader.ReadValue();
            }
        }
#else
        private static string Read(string document, out string status, out Dictionary<string, string> profile)
        {
            status = null;
            profile = null;
            object root;
            try
            {
                var reader = new SmallJsonReader(document);
                root = reader.ReadDocument();
            }
            catch (FormatException error)
            {
                return "the document does not parse: " + error.Message;
            }
            var members = root as Dictionary<string, object>;
            if (members == null)
                return "the document is not a JSON object";
            object value;
            if (members.TryGetValue("Status", out value))
            {
                status = value as string;
                if (status == null)
                    return "\"Status\" is not a text";
            }
            var fields = members.TryGetValue("MemberInfo", out value) ? value as Dictionary<string, object> : null;
            if (fields != null)
            {
                profile = new Dictionary<string, string>();
                foreach (KeyValuePair<string, object> field in fields)
                {
                    var text = field.Value as string;
                    if (text != null)
                        profile[field.Key] = text;
                }
            }
            return null;
        }
#endif
    }

    // A strict JSON reader: objects (Dictionary, the last of a repeated key
    // wins), arrays (List), texts (string, every \uXXXX escape exactly that
    // unit), numbers (double), true and false (bool) and null. Malformed
    // input is a FormatException with the offset.
    internal sealed class SmallJsonReader
    {
        private readonly string m_text;
        private int m_at;
        private int m_depth;

        internal SmallJsonReader(string text)
        {
            m_text = text;
        }

        internal object ReadDocument()
        {
            object value = ReadValue();
            SkipSpace();
            if (m_at != m_text.Length)
                throw Fail("text after the document");
            return value;
        }

        private FormatException Fail(string what)
        {
            return new FormatException(what + " at offset " + m_at.ToString(CultureInfo.InvariantCulture));
        }

        private void SkipSpace()
        {
            while (m_at < m_text.Length && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' ||
                                            m_text[m_at] == '\r'))
                ++m_at;
        }

        private void Expect(char wanted)
        {
            SkipSpace();
            if (m_at >= m_text.Length || m_text[m_at] != wanted)
                throw Fail("'" + wanted + "' expected");
            ++m_at;
        }

        private bool Take(char wanted)
        {
            SkipSpace();
            if (m_at < m_text.Length && m_text[m_at] == wanted)
            {
                ++m_at;
                return true;
            }
            return false;
        }

        internal object ReadValue()
        {
            SkipSpace();
            if (m_at >= m_text.Length)
                throw Fail("a value expected");
            char first = m_text[m_at];
            if (first == '{' || first == '[')
            {
                if (++m_depth > 64)
                    throw Fail("nested too deeply");
                object nested = first == '{' ? (object)ReadObject() : ReadArray();
                --m_depth;
                return nested;
            }
            if (first == '"')
                return ReadString();
            return ReadWord();
        }

        private Dictionary<string, object> ReadObject()
        {
            Expect('{');
            var members = new Dictionary<string, object>();
            if (Take('}'))
                return members;
            do
            {
                SkipSpace();
                if (m_at >= m_text.Length || m_text[m_at] != '"')
                    throw Fail("a key expected");
                string key = ReadString();
                Expect(':');
                members[key] = ReadValue();
            } while (Take(','));
            Expect('}');
            return members;
        }

        private List<object> ReadArray()
        {
            Expect('[');
            var items = new List<object>();
            if (Take(']'))
                return items;
            do
                items.Add(ReadValue());
            while (Take(','));
            Expect(']');
            return items;
        }

        private string ReadString()
        {
            Expect('"');
            var text = new StringBuilder();
            while (true)
            {
                if (m_at >= m_text.Length)
                    throw Fail("unterminated text");
                char unit = m_text[m_at++];
                if (unit == '"')
                    return text.ToString();
                if (unit < 0x20)
                    throw Fail("a control character inside a text");
                if (unit != '\\')
                {
                    text.Append(unit);
                    continue;
                }
                if (m_at >= m_text.Length)
                    throw Fail("unterminated escape");
                char escape = m_text[m_at++];
                switch (escape)
                {
                case '"': text.Append('"'); break;
                case '\\': text.Append('\\'); break;
                case '/': text.Append('/'); break;
                case 'b': text.Append('\b'); break;
                case 'f': text.Append('\f'); break;
                case 'n': text.Append('\n'); break;
                case 'r': text.Append('\r'); break;
                case 't': text.Append('\t'); break;
                case 'u':
                    int value;
                    if (m_at + 4 > m_text.Length ||
                        !int.TryParse(m_text.Substring(m_at, 4), NumberStyles.AllowHexSpecifier, CultureInfo.InvariantCulture,
                                      out value))
                        throw Fail("a bad \\u escape");
                    m_at += 4;
                    text.Append((char)value);
                    break;
                default:
                    throw Fail("an unknown escape");
                }
            }
        }

        private object ReadWord()
        {
            int start = m_at;
            while (m_at < m_text.Length && "+-.0123456789eEtrufalsn".IndexOf(m_text[m_at]) >= 0)
                ++m_at;
            string word = m_text.Substring(start, m_at - start);
            double number;
            if (word == "true" || word == "false")
                return word == "true";
            if (word == "null")
                return null;
            if (word.Length > 0 && (char.IsDigit(word[0]) || word[0] == '-') &&
                double.TryParse(word, NumberStyles.Float, CultureInfo.InvariantCulture, out number))
                return number;
            m_at = start;
            throw Fail("a value expected");
        }
    }
}
